// Decoder speed against libcrypto's EVP_DecodeBlock on the same 8 MiB.
// The summary at the end prints each figure as a ratio to EVP_DecodeBlock
// (above 1 means faster than it).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <random>
#include <string>

#include "bench/bench_ratio.h"
#include "text/codecs.h"

namespace {

constexpr std::size_t kDecodedSize = 8u << 20;  // 8 MiB of encoded input

// A fixed seed gives the same bytes in every run, so the timings of different runs can be
// compared.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// 8 MiB of base64 without line breaks.
const std::string& Base64Unbroken() {
  static const std::string text = [] {
    // 6,291,456 bytes divide evenly by 3, so their unbroken base64 is 8,388,608 characters without
    // padding, already the size set below.
    std::string t = trawlbox::Base64Encode(RandomBytes(kDecodedSize / 4 * 3, 1));
    t.resize(kDecodedSize);
    return t;
  }();
  return text;
}

// 8 MiB of base64 as MIME writes it: 76 characters, then CR LF.
const std::string& Base64Mime() {
  static const std::string text = [] {
    const std::string& flat = Base64Unbroken();
    std::string t;
    t.reserve(flat.size() + flat.size() / 38 + 2);
    for (std::size_t i = 0; i < flat.size() && t.size() < kDecodedSize; i += 76) {
      t.append(flat, i, 76);
      t.append("\r\n");
    }
    // 107,547 lines of 78 bytes make 8,388,666, so 58 are cut: the last line keeps 20 characters
    // and loses its CR LF. As 76 and 20 are multiples of 4, the text still ends on a whole base64
    // group.
    t.resize(kDecodedSize);
    return t;
  }();
  return text;
}

// 8 MiB of quoted-printable text: mostly ASCII with some 8-bit bytes, as a
// Latin-1 body looks, in lines of at most 76 characters with soft breaks.
const std::string& QuotedPrintableText() {
  static const std::string text = [] {
    std::mt19937 rng(2);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string t;
    t.reserve(kDecodedSize + 100);
    std::size_t column = 0;
    while (t.size() < kDecodedSize) {
      const unsigned r = rng() % 100;
      std::string piece;
      // Of 100 equal draws, 4 give an escaped byte from 0xC0 to 0xFF, 14 a space and 82 a letter.
      // Byte 0xE9 becomes =E9: its high half, 14, picks E and its low half picks 9.
      if (r < 4) {
        const unsigned char c = static_cast<unsigned char>(0xC0 + rng() % 64);
        piece = {'=', kHex[c >> 4], kHex[c & 15]};
      } else if (r < 18) {
        piece = " ";
      } else {
        piece = std::string(1, static_cast<char>('a' + rng() % 26));
      }
      // A line stops at 75 characters so that the = of the soft break can be the 76th. The piece
      // is tested whole, so no escape is split: at column 73 its 3 characters would reach 76, and
      // it moves to the next line.
      if (column + piece.size() > 75) {
        t.append("=\r\n");
        column = 0;
      }
      t += piece;
      column += piece.size();
    }
    // The loop can run a few bytes over, and this cut may fall inside an escape or a soft break at
    // the very end.
    t.resize(kDecodedSize);
    return t;
  }();
  return text;
}

// Only the unbroken text is used, as EVP_DecodeBlock fails on line breaks inside its input. It
// writes 3 bytes for each 4 characters, here 6,291,456.
void BM_EVP_DecodeBlock_unbroken(benchmark::State& state) {
  const std::string& in = Base64Unbroken();
  std::string out;
  for (auto _ : state) {
    // Measured like the decoders: the output buffer is made for each call.
    out.resize(in.size() / 4 * 3);
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
    out = std::string();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_Base64Decode_unbroken(benchmark::State& state) {
  const std::string& in = Base64Unbroken();
  for (auto _ : state) {
    std::string out = trawlbox::Base64Decode(in);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_Base64Decode_mime76(benchmark::State& state) {
  const std::string& in = Base64Mime();
  for (auto _ : state) {
    std::string out = trawlbox::Base64Decode(in);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_QuotedPrintableDecode(benchmark::State& state) {
  const std::string& in = QuotedPrintableText();
  for (auto _ : state) {
    std::string out = trawlbox::QuotedPrintableDecode(in);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// The input is 6 MiB of raw bytes, which encode to 8 MiB; throughput counts the raw side here, the
// encoded side in the decoders.
void BM_Base64Encode(benchmark::State& state) {
  const std::string in = RandomBytes(kDecodedSize / 4 * 3, 3);
  for (auto _ : state) {
    std::string out = trawlbox::Base64Encode(in);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// main looks this benchmark up by its function name, so a new name must be changed there too.
BENCHMARK(BM_EVP_DecodeBlock_unbroken)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode_unbroken)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode_mime76)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuotedPrintableDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  using namespace trawlbox::bench;
  return RunWithRatios(argc, argv, [](const TRunTimes& times) {
    const double* base = TimeOf(times, "BM_EVP_DecodeBlock_unbroken");
    if (base == nullptr) return;
    std::printf("\nSpeed relative to EVP_DecodeBlock on the same 8 MiB (higher is faster):\n");
    // Base time over own time, so faster is larger: 8 ms for the base and 4 ms here give 2.
    for (const auto& [name, time] : times) PrintRatio(32, name, *base / time);
    std::printf("Targets: Base64Decode_unbroken >= 1.00x; QuotedPrintableDecode >= 0.50x\n");
  });
}
