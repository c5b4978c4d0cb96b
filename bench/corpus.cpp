// Writes the benchmark's generated corpora. The output depends only on this
// file: every byte comes from a fixed-seed generator.
//
//   corpus game DIR   ~200 MB nested tree shaped like a game's content
//   corpus big DIR    one 1 GiB file of mixed content
//   corpus tiny DIR   20,000 files of 0-100 bytes in 40 directories
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

class Rng {  // splitmix64
 public:
  // The seed and the number of draws made so far fix each value, so adding, dropping or reordering
  // a draw changes all data generated after it.
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must not be zero.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // The top 53 bits over 2^53: a double holds each such value exactly, and the result stays below
  // 1.
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

 private:
  std::uint64_t state_;
};

// Text: words of a made-up language, the k-th most common one about 1/k as
// frequent as the first, in lines of 6-15 words, about as compressible as prose.
class TextSource {
 public:
  explicit TextSource(Rng& rng) : rng_(rng) {
    static constexpr std::string_view consonants = "bcdfghjklmnprstvwz";
    static constexpr std::string_view vowels = "aeiouy";
    for (int i = 0; i < 8192; ++i) {
      std::string word;
      // One to three syllables, each a consonant and a vowel, closed by another consonant half the
      // time: words have 2 to 9 letters, and may repeat.
      for (std::size_t n = 1 + rng_.below(3); n > 0; --n) {
        word += consonants[rng_.below(consonants.size())];
        word += vowels[rng_.below(vowels.size())];
        if (rng_.below(2) == 0) word += consonants[rng_.below(consonants.size())];
      }
      words_.push_back(std::move(word));
    }
  }

  // `size` is the length `out` is to reach, counting what it already holds. Whole lines are added
  // until it is reached, then the excess is cut, perhaps inside a word.
  void append(Bytes& out, std::size_t size) {
    while (out.size() < size) {
      const std::size_t words = 6 + rng_.below(10);
      for (std::size_t i = 0; i < words; ++i) {
        // 8192 to a power in [0, 1), cut to a whole number, gives ranks from 1 up, hence the - 1
        // below. A draw of 0.5 gives 90.5, so rank 90; draws under 1/13 all give rank 1, which
        // makes it the most common.
        const auto rank =
            static_cast<std::size_t>(std::pow(double(words_.size()), rng_.unit()));  // Zipf-like
        const std::string& word = words_[rank - 1];
        out.insert(out.end(), word.begin(), word.end());
        out.push_back(i + 1 < words ? ' ' : '.');
      }
      out.push_back('\n');
    }
    out.resize(size);
  }

 private:
  Rng& rng_;
  std::vector<std::string> words_;
};

// Binary records that vary slowly, like vertex or sample data: partly compressible.
void append_binary(Rng& rng, Bytes& out, std::size_t size) {
  std::uint16_t value = static_cast<std::uint16_t>(rng.next());
  while (out.size() < size) {
    // A step of -4 to 4. The unsigned sum may wrap, and the cast keeps its low 16 bits: from 2, a
    // draw of 0 gives 65534.
    value = static_cast<std::uint16_t>(value + rng.below(9) - 4);
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
  }
  // Drops the high byte of the last value when the size is odd.
  out.resize(size);
}

void append_random(Rng& rng, Bytes& out, std::size_t size) {
  while (out.size() < size) {
    const std::uint64_t word = rng.next();
    // Shifting the bytes out, lowest first, keeps the output the same whatever the machine's byte
    // order.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(word >> (8 * i)));
  }
  out.resize(size);
}

enum class Kind { text, binary, random, deflated };

// The order of the members matters: `text` keeps a reference to `rng` and already draws its words
// from it while being constructed.
struct Generator {
  Rng rng{20240611};
  TextSource text{rng};

  Bytes make(Kind kind, std::size_t size) {
    Bytes out;
    // The spare 8 bytes take the overshoot of random data, at most 7 bytes, and of binary data, 1
    // byte, without a reallocation.
    out.reserve(size + 8);
    switch (kind) {
      case Kind::text: text.append(out, size); break;
      case Kind::binary: append_binary(rng, out, size); break;
      case Kind::random: append_random(rng, out, size); break;
      case Kind::deflated:  // real deflate output, like a .gz asset
        while (out.size() < size) {
          Bytes plain;
          text.append(plain, 1 << 16);
          uLongf length = compressBound(plain.size());
          // Makes room for the worst case at the end of `out`, compresses into it, then shrinks
          // `out` to what was used. compress2() overwrites `length` with the real size, so the
          // bound is computed again for the shrinking.
          out.resize(out.size() + length);
          compress2(out.data() + out.size() - length, &length, plain.data(), plain.size(), 1);
          out.resize(out.size() - compressBound(plain.size()) + length);
        }
        // The last stream is usually cut short, so it need not inflate to its end.
        out.resize(size);
        break;
    }
    return out;
  }
};

void write_file(const fs::path& path, const Bytes& data) {
  fs::create_directories(path.parent_path());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // The tests run left to right, so nothing is written to a file that did not open. fclose() is
  // checked too, since buffered data may fail to reach the disk only then.
  if (file == nullptr || std::fwrite(data.data(), 1, data.size(), file) != data.size() ||
      std::fclose(file) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

void make_game(const fs::path& root) {
  struct Category {
    const char* dir;
    const char* extension;
    Kind kind;
  };
  static constexpr Category categories[] = {
      {"textures", ".dds", Kind::binary}, {"textures", ".png", Kind::random},
      {"models", ".mesh", Kind::binary},  {"sounds", ".ogg", Kind::random},
      {"scripts", ".lua", Kind::text},    {"localization", ".txt", Kind::text},
      {"shaders", ".hlsl", Kind::text},   {"ui", ".json", Kind::text},
      {"maps", ".map", Kind::binary},     {"maps", ".gz", Kind::deflated}};
  // The three large files take 108 MB; the 3200 assets, at about 29 KB each, add some 93 MB.
  Generator gen;
  write_file(root / "video/intro.bik", gen.make(Kind::random, 48'000'000));
  write_file(root / "world/terrain.dat", gen.make(Kind::binary, 36'000'000));
  write_file(root / "localization/dialogue.db", gen.make(Kind::text, 24'000'000));
  for (int i = 0; i < 3200; ++i) {
    const Category& category = categories[gen.rng.below(std::size(categories))];
    // Sizes spread evenly on a log scale from 32 bytes to 256 KiB (mean ~29 KiB).
    const auto size = static_cast<std::size_t>(32.0 * std::pow(8192.0, gen.rng.unit()));
    const std::string dir = std::string(category.dir) + "/group" +
                            std::to_string(gen.rng.below(8)) + "/set" +
                            std::to_string(gen.rng.below(6));
    // The running number keeps each path unique, though directories are drawn at random.
    write_file(root / dir / ("asset" + std::to_string(i) + category.extension),
               gen.make(category.kind, size));
  }
}

void make_big(const fs::path& root) {
  // A kind is drawn by its share of the entries: 4 in 10 blocks are text, 3 binary, 2 random and 1
  // deflated.
  static constexpr Kind mix[] = {Kind::text,   Kind::text,    Kind::text,   Kind::text,
                                 Kind::binary, Kind::binary,  Kind::binary, Kind::random,
                                 Kind::random, Kind::deflated};
  Generator gen;
  fs::create_directories(root);
  const fs::path path = root / "big.bin";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // Made and written 1 MiB at a time, so the whole file is never in memory.
  for (int block = 0; file != nullptr && block < 1024; ++block) {
    const Bytes data = gen.make(mix[gen.rng.below(std::size(mix))], 1 << 20);
    // A short write only ends the loop; the stream's error flag then leads to the failure exit
    // below.
    if (std::fwrite(data.data(), 1, data.size(), file) != data.size()) break;
  }
  if (file == nullptr || std::ferror(file) || std::fclose(file) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

void make_tiny(const fs::path& root) {
  Generator gen;
  for (int dir = 0; dir < 40; ++dir) {
    for (int i = 0; i < 500; ++i) {
      // One file in four is random. Sizes run from 0 to 100, so some files are empty.
      const Kind kind = gen.rng.below(4) == 0 ? Kind::random : Kind::text;
      write_file(root / ("dir" + std::to_string(dir)) / ("file" + std::to_string(i) + ".txt"),
                 gen.make(kind, gen.rng.below(101)));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view which = argc == 3 ? argv[1] : "";
  if (which == "game") {
    make_game(argv[2]);
  } else if (which == "big") {
    make_big(argv[2]);
  } else if (which == "tiny") {
    make_tiny(argv[2]);
  } else {
    std::fputs("usage: corpus game|big|tiny DIR\n", stderr);
    return 2;
  }
}
