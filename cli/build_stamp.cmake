# Writes the build date and time into the header OUT, in the layout of the
# version text. string(TIMESTAMP) takes SOURCE_DATE_EPOCH from the
# environment when it is set, so builds can be reproduced.
string(TIMESTAMP stamp "%Y/%m/%d %H:%M:%S" UTC)
file(WRITE "${OUT}" "// Generated at build time; do not edit.\n#pragma once\ninline constexpr const char* kBuildStamp = \"${stamp}\";\n")
