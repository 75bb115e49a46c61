// Built-in charset conversion against the C library's iconv for the same
// pairs on the same 8 MiB. The summary at the end prints, per pair, the
// built-in speed as a ratio to iconv (above 1 means faster than iconv).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "bench/bench_ratio.h"
#include "text/convert.h"

namespace {

using trawlbox::TMimeChar;

constexpr std::size_t kInputSize = 8u << 20;

// Text in the shape of a mail body: words of letters with spaces and line
// ends; `highShare` percent of the letters are taken from `high`, the
// multi-byte (or 8-bit) letters of the text's charset.
std::string Text(const std::vector<std::string>& high, unsigned highShare, unsigned seed) {
  std::mt19937 rng(seed);
  std::string t;
  t.reserve(kInputSize + 16);
  std::size_t column = 0;
  while (t.size() < kInputSize) {
    const unsigned r = rng() % 100;
    if (r < 15) {
      t += column > 70 ? "\r\n" : " ";
      column = column > 70 ? 0 : column + 1;
    } else if (r < 15 + highShare) {
      const std::string& c = high[rng() % high.size()];
      t += c;
      ++column;
    } else {
      t.push_back(static_cast<char>('a' + rng() % 26));
      ++column;
    }
  }
  // Cut at a character boundary (every piece is at most 3 bytes).
  while (t.size() > kInputSize) t.pop_back();
  while (!t.empty() && (static_cast<unsigned char>(t.back()) & 0xC0) == 0x80) t.pop_back();
  if (!t.empty() && static_cast<unsigned char>(t.back()) >= 0xC0) t.pop_back();
  return t;
}

// Polish and Czech letters in ISO 8859-2.
const std::string& Latin2Text() {
  static const std::string text = Text({"\xB1", "\xE6", "\xEA", "\xB3", "\xF1", "\xF3", "\xB6", "\xBC", "\xBF", "\xE8",
                                        "\xEC", "\xF8", "\xB9", "\xBB", "\xF9", "\xE1", "\xED", "\xFD", "\xE9"},
                                       10, 1);
  return text;
}

// The same share of 8-bit letters throughout: only bytes 0xA0 to 0xFF.
const std::string& Latin2HighOnly() {
  static const std::string text = [] {
    std::mt19937 rng(2);
    std::string t(kInputSize, '\0');
    for (char& c : t) c = static_cast<char>(0xA0 + rng() % 0x60);
    return t;
  }();
  return text;
}

// Western European text in UTF-8, every character of it in windows-1252.
const std::string& Utf8WesternText() {
  static const std::string text =
      Text({"\xC3\xA9", "\xC3\xA8", "\xC3\xA0", "\xC3\xBC", "\xC3\xB6", "\xC3\xA4", "\xC3\x9F", "\xC3\xA7",
            "\xE2\x82\xAC", "\xE2\x80\x9C", "\xE2\x80\x9D", "\xE2\x80\x93"},
           10, 3);
  return text;
}

void BuiltIn(benchmark::State& state, const std::string& in, TMimeChar from, TMimeChar to) {
  trawlbox::SetIconvEnabled(false);
  for (auto _ : state) {
    std::string out = trawlbox::ConvertText(in, from, to);
    benchmark::DoNotOptimize(out.data());
  }
  trawlbox::SetIconvEnabled(true);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// The C library's iconv at its best: one descriptor for all iterations, one
// call over the whole input into an output buffer made for each call.
void Iconv(benchmark::State& state, const std::string& in, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  for (auto _ : state) {
    const std::size_t size = in.size() * 3;
    std::unique_ptr<char[]> out(new char[size]);
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    char* outPtr = out.get();
    std::size_t outLeft = size;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out.get());
    if (inLeft != 0) state.SkipWithError("iconv stopped early");
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_Latin2ToUtf8_BuiltIn(benchmark::State& s) { BuiltIn(s, Latin2Text(), TMimeChar::ISO_8859_2, TMimeChar::UTF_8); }
void BM_Latin2ToUtf8_Iconv(benchmark::State& s) { Iconv(s, Latin2Text(), "ISO-8859-2", "UTF-8"); }
void BM_Latin2HighToUtf8_BuiltIn(benchmark::State& s) {
  BuiltIn(s, Latin2HighOnly(), TMimeChar::ISO_8859_2, TMimeChar::UTF_8);
}
void BM_Latin2HighToUtf8_Iconv(benchmark::State& s) { Iconv(s, Latin2HighOnly(), "ISO-8859-2", "UTF-8"); }
void BM_Utf8ToCp1252_BuiltIn(benchmark::State& s) {
  BuiltIn(s, Utf8WesternText(), TMimeChar::UTF_8, TMimeChar::CP1252);
}
void BM_Utf8ToCp1252_Iconv(benchmark::State& s) { Iconv(s, Utf8WesternText(), "UTF-8", "WINDOWS-1252"); }

BENCHMARK(BM_Latin2ToUtf8_BuiltIn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Latin2ToUtf8_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Latin2HighToUtf8_BuiltIn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Latin2HighToUtf8_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToCp1252_BuiltIn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToCp1252_Iconv)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  using namespace trawlbox::bench;
  return RunWithRatios(argc, argv, [](const TRunTimes& times) {
    std::printf("\nBuilt-in conversion relative to iconv on the same 8 MiB (higher is faster):\n");
    for (const std::string pair : {"BM_Latin2ToUtf8", "BM_Latin2HighToUtf8", "BM_Utf8ToCp1252"}) {
      const double* builtIn = TimeOf(times, pair + "_BuiltIn");
      const double* iconv = TimeOf(times, pair + "_Iconv");
      if (builtIn == nullptr || iconv == nullptr) continue;
      PrintRatio(24, pair.substr(3), *iconv / *builtIn);
    }
    std::printf("Target: every pair >= 1.00x\n");
  });
}
