# Writes the header OUT with kDecodingVersion: a hash of the sources that
# decide what a search reads of a message (FILES, a ;-list, taken in sorted
# order by their path below ROOT). The head cache empties itself when it
# meets another value, so a build that decodes differently never serves the
# readings of an older one.
set(files ${FILES})
list(SORT files)
set(all "")
foreach(f IN LISTS files)
  file(SHA256 "${f}" h)
  file(RELATIVE_PATH rel "${ROOT}" "${f}")
  string(APPEND all "${rel} ${h}\n")
endforeach()
string(SHA256 version "${all}")
string(SUBSTRING "${version}" 0 16 version)
set(text "// Generated at build time; do not edit.\n#pragma once\ninline constexpr const char* kDecodingVersion = \"${version}\";\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
