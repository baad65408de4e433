// AES + base64 per message size, with the cipher context reused (as the server does) and
// recreated per message; JSON value-as-text of a request member.
#include <benchmark/benchmark.h>

#include "support/reference_cipher.hpp"
#include "util/aes.hpp"
#include "util/json_text.hpp"

namespace {

// Times encryption and decryption at three message sizes, and reading members of a parsed JSON
// request as text. EncryptReused depends on the key that SetAesKey installs, while
// EncryptRecreated passes the key on each call. Both use the same key and message, so their byte
// rates compare directly.
const std::string kKey = "0123456789abcdef";

// The alternative the server avoids: a fresh cipher context for every message.
std::string EncryptFreshContext(const std::string& plain) {
  return util::Base64Encode(testing_support::FreshContextCbc(plain, kKey));
}

void EncryptReused(benchmark::State& state) {
  util::SetAesKey(kKey);
  std::string msg(static_cast<std::size_t>(state.range(0)), 'm');
  for (auto _ : state) benchmark::DoNotOptimize(util::EncryptToText(msg));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void EncryptRecreated(benchmark::State& state) {
  std::string msg(static_cast<std::size_t>(state.range(0)), 'm');
  for (auto _ : state) benchmark::DoNotOptimize(EncryptFreshContext(msg));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void DecryptReused(benchmark::State& state) {
  // Set before EncryptToText makes the input, so the text is encrypted under the same key
  // AesDecrypt is given below.
  util::SetAesKey(kKey);
  std::string text =
      util::EncryptToText(std::string(static_cast<std::size_t>(state.range(0)), 'm'));
  std::string plain;
  for (auto _ : state) {
    util::AesDecrypt(text, kKey, plain);
    benchmark::DoNotOptimize(plain);
  }
  // Counts the plain bytes, not the longer base64 text, which keeps this rate comparable with the
  // encrypting rows.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void ValueAsText(benchmark::State& state) {
  const std::string text =
      R"({"route":{"class":"ContractH5","type":"write"},"client_id":12,"data":{"x":[1.5,2.25,3],"y":[4,5,6]},"delay":1.50})";
  for (auto _ : state) {
    // Parsing sits inside the loop, so each iteration pays for one parse and two reads.
    auto obj = util::JsonObjectText::Parse(text);
    benchmark::DoNotOptimize(
        obj->Text("delay", state.range(0) ? util::NumberText::kPlain : util::NumberText::kLiteral));
    benchmark::DoNotOptimize(obj->Text("data"));
  }
}

}  // namespace

BENCHMARK(EncryptReused)->Arg(200)->Arg(1024)->Arg(1536);
BENCHMARK(EncryptRecreated)->Arg(200)->Arg(1024)->Arg(1536);
BENCHMARK(DecryptReused)->Arg(200)->Arg(1024)->Arg(1536);
BENCHMARK(ValueAsText)->ArgName("plain_rule")->Arg(0)->Arg(1);
BENCHMARK_MAIN();
