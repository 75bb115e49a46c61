# Writes the build date and time into the header OUT, in the layout of the
# version text. string(TIMESTAMP) takes SOURCE_DATE_EPOCH from the
# environment when it is set, so builds can be reproduced. The header is
# rewritten only when the text changes.
string(TIMESTAMP stamp "%Y/%m/%d %H:%M:%S" UTC)
set(text "// Generated at build time; do not edit.\n#pragma once\ninline constexpr const char* kBuildStamp = \"${stamp}\";\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
