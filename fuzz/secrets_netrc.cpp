// Arbitrary bytes as a netrc file, looked up for a fixed host and user and
// for the host and user of its first entry.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "secrets/netrc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto entries = trawlbox::ReadNetrc(text);
  // Every entry takes at least one token of at least one byte.
  if (entries.size() > size) __builtin_trap();
  trawlbox::FindNetrcEntry(entries, "pop.example.com", "alice");
  if (!entries.empty()) {
    const trawlbox::TNetrcEntry* e = trawlbox::FindNetrcEntry(entries, entries[0].machine, entries[0].login);
    if (!entries[0].isDefault && entries[0].hasPassword && e == nullptr) __builtin_trap();
  }
  return 0;
}
