// Loading a whole PKCS#15 application (every directory, key information, certificates
// decoded) from the in-process simulated card, per card profile. The APDUs a load costs
// are reported beside the time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "card/zorvo_card.h"
#include "pkcs15/pkcs15.h"
#include "sim/profiles/profiles.h"

namespace {

using zorvo::Bytes;
using zorvo::ByteView;

// A ZorvoCard whose exchange goes to the in-process simulator and counts every command. The values
// 1 and 2 are only what the base constructor receives as handles.
class SimReader : public zorvo::ZorvoCard {
 public:
  explicit SimReader(zorvo::sim::SimCard& card) : ZorvoCard(1, 2, nullptr, nullptr, nullptr), sim_(card) {}
  size_t commands = 0;

 protected:
  uint32_t Exchange(const uint8_t* command, uint32_t length, uint8_t* response,
                    uint32_t& responseLength) override {
    ++commands;
    const Bytes answer = sim_.Process(ByteView(command, length));
    // An empty answer, or one larger than the caller's buffer, is reported as a removed card, so
    // the library sees a failed exchange instead of a truncated answer.
    if (answer.empty() || answer.size() > responseLength) return SCARD_W_REMOVED_CARD;
    std::memcpy(response, answer.data(), answer.size());
    responseLength = static_cast<uint32_t>(answer.size());
    return SCARD_S_SUCCESS;
  }

 private:
  zorvo::sim::SimCard& sim_;
};

void LoadProfile(benchmark::State& state, zorvo::sim::ProfileId id, bool certificates) {
  std::unique_ptr<zorvo::sim::SimCard> sim = zorvo::sim::MakeProfileCard(zorvo::sim::GetProfile(id));
  SimReader card(*sim);
  size_t objects = 0;
  for (auto _ : state) {
    // Reset on each pass, so after the loop the counter holds the APDUs of one load, not of all
    // iterations.
    card.commands = 0;
    zorvo::PKCS15 p15;
    p15.SetCard(&card);
    if (!p15.ParsePKCS15(zorvo::p15load::kAll)) {
      state.SkipWithError("the profile did not load");
      break;
    }
    if (certificates) {
      // Only this variant decodes each certificate, so the gap between the two benchmarks is the
      // decoding cost.
      for (auto& certificate : p15.Certificates()) benchmark::DoNotOptimize(certificate->GetCertificate());
    }
    objects = p15.PrivateKeys().size() + p15.Certificates().size() + p15.DataObjects().size() +
              p15.AuthObjects().size();
    p15.SetCard(nullptr);
  }
  // The counters hold the last pass's values. For example, a load of 40 APDUs reports apdus 40
  // whatever the iteration count.
  state.counters["apdus"] = static_cast<double>(card.commands);
  state.counters["objects"] = static_cast<double>(objects);
}

void BM_LoadDirectories(benchmark::State& state) {
  LoadProfile(state, static_cast<zorvo::sim::ProfileId>(state.range(0)), false);
}
void BM_LoadWithCertificates(benchmark::State& state) {
  LoadProfile(state, static_cast<zorvo::sim::ProfileId>(state.range(0)), true);
}

// Registers a benchmark once per listed profile, passing the profile id as the argument that the
// BM functions cast back.
void Profiles(benchmark::internal::Benchmark* bench) {
  for (auto id : {zorvo::sim::ProfileId::Zorvo34, zorvo::sim::ProfileId::Zorvo372,
                  zorvo::sim::ProfileId::Zorvo45}) {
    bench->Arg(static_cast<int64_t>(id));
  }
  bench->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_LoadDirectories)->Apply(Profiles);
BENCHMARK(BM_LoadWithCertificates)->Apply(Profiles);

}  // namespace

BENCHMARK_MAIN();
