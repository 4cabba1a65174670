// Registry store text: parsing a large valid store, and stores another
// program wrote with hostile lines. Parsing must stay linear in the text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "platform/reg_file.h"

namespace {

using glimra::platform::RegDocument;

// About `megabytes` MB of keys three to five levels deep, each with a string,
// a DWORD, a hex value and a default value, as a store of many scripts looks.
std::string LargeStore(std::size_t megabytes) {
  std::string text = "REGEDIT4\r\n\r\n";
  char line[160];
  for (int n = 0; text.size() < megabytes << 20; ++n) {
    std::snprintf(line, sizeof line, "[HKEY_CURRENT_USER\\Software\\Vendor-%d\\Product-%d%s]\r\n",
                  n / 100, n % 100, n % 3 ? "\\Settings\\Window" : "");
    text += line;
    std::snprintf(line, sizeof line, "@=\"default of key %d\"\r\n", n);
    text += line;
    std::snprintf(line, sizeof line,
                  "\"InstallPath\"=\"C:\\\\Program Files\\\\Vendor %d\\\\\\\"Product\\\" %d\"\r\n",
                  n / 100, n);
    text += line;
    std::snprintf(line, sizeof line, "\"Count\"=dword:%08x\r\n", static_cast<unsigned>(n));
    text += line;
    text +=
        "\"Layout\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\r\n"
        "  17,18,19,1a,1b,1c,1d,1e,1f,20\r\n\r\n";
  }
  return text;
}

void ParseAll(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    RegDocument doc = RegDocument::Parse(text, "bench");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / (1 << 20);
}

void BM_RegParseLargeStore(benchmark::State& state) {
  static const std::string text = LargeStore(50);
  ParseAll(state, text);
}
// One parse takes longer than the default minimum time; more runs steady it.
BENCHMARK(BM_RegParseLargeStore)->MinTime(3)->Unit(benchmark::kMillisecond);

// Written back: only keys with values or without keys below get a block.
void BM_RegFormatLargeStore(benchmark::State& state) {
  static const std::string text = LargeStore(50);
  const RegDocument doc = RegDocument::Parse(text, "bench");
  for (auto _ : state) {
    std::string out = doc.Format();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RegFormatLargeStore)->Unit(benchmark::kMillisecond);

// One key line of `levels` one-letter levels (2 bytes each), deeper than the
// calls accept: another program's, kept as it is.
void BM_RegParseDeepKeyLine(benchmark::State& state) {
  std::string text = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER";
  for (std::int64_t i = 0; i < state.range(0); ++i) text += "\\k";
  text += "]\r\n\"v\"=\"x\"\r\n";
  ParseAll(state, text);
}
BENCHMARK(BM_RegParseDeepKeyLine)->Arg(60'000)->Arg(600'000)->Unit(benchmark::kMillisecond);

// Every level above a deep key in a block of its own, as stores were once
// written: the text grows with the square of the depth, the parse with the text.
void BM_RegParseEveryLevelListed(benchmark::State& state) {
  std::string text = "REGEDIT4\r\n\r\n", name = "HKEY_CURRENT_USER";
  for (std::int64_t i = 0; i < state.range(0); ++i) text += "[" + (name += "\\k") + "]\r\n\r\n";
  ParseAll(state, text);
}
BENCHMARK(BM_RegParseEveryLevelListed)->Arg(3'000)->Unit(benchmark::kMillisecond);

// A hex list continued over `lines` lines of one byte each.
void BM_RegParseLongHexList(benchmark::State& state) {
  std::string text = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n\"v\"=hex:00";
  for (std::int64_t i = 0; i < state.range(0); ++i) text += ",\\\r\n  ab";
  text += "\r\n";
  ParseAll(state, text);
}
BENCHMARK(BM_RegParseLongHexList)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// One quoted value or value name of `bytes` bytes.
void BM_RegParseLongValueLine(benchmark::State& state) {
  const std::string big(static_cast<std::size_t>(state.range(0)), 'x');
  const std::string text =
      "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n\"" + big + "\"=\"" + big + "\"\r\n";
  ParseAll(state, text);
}
BENCHMARK(BM_RegParseLongValueLine)->Arg(120'000)->Arg(12'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
