// Parsing X.509 certificates: our DER tree against OpenSSL's d2i_X509, in one run.
// The certificates are made fresh at start (RSA 2048 and 4096, EC P-256 and P-384, with
// the extensions a smart card logon certificate carries); the end of the run prints, per
// certificate, our CPU time divided by OpenSSL's. d2i_X509 does more than build a tree
// (it also decodes the public key and the extensions), so read the ratio as what reading a
// certificate costs us against what reading it with OpenSSL costs, not as equal work.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "asn1/tlv_parser.h"

namespace {

// Holds one generated certificate. name labels both of its benchmarks and is also the
// certificate's subject common name, and der is the full encoding that both parsers read.
struct Sample {
  std::string name;
  std::vector<unsigned char> der;
};

// Builds one extension from OpenSSL's config-string syntax, with the certificate as both issuer
// and subject, and appends it. Returns false when the string does not parse. The local extension
// is freed after X509_add_ext, which stores its own copy.
bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  const int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  return ok == 1;
}

// Builds a self-signed version 3 certificate valid for one year from now, with the same name as
// issuer and subject, signed by its own key with SHA-256. The steps are chained with &&, so the
// first failure skips the rest, and cert is still freed.
bool MakeCertificate(EVP_PKEY* key, const char* commonName, std::vector<unsigned char>& der) {
  X509* cert = X509_new();
  bool ok = cert != nullptr && X509_set_version(cert, 2) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x5A17) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert), 0) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600) != nullptr;
  X509_NAME* name = ok ? X509_get_subject_name(cert) : nullptr;
  const auto text = [](const char* s) { return reinterpret_cast<const unsigned char*>(s); };
  ok = ok && name != nullptr &&
       X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, text("DE"), -1, -1, 0) == 1 &&
       X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, text("Halvern Test"), -1, -1, 0) == 1 &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, text(commonName), -1, -1, 0) == 1 &&
       X509_set_issuer_name(cert, name) == 1 && X509_set_pubkey(cert, key) == 1 &&
       AddExtension(cert, NID_basic_constraints, "critical,CA:FALSE") &&
       AddExtension(cert, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
       AddExtension(cert, NID_ext_key_usage, "clientAuth,1.3.6.1.4.1.311.20.2.2") &&
       AddExtension(cert, NID_subject_alt_name, "otherName:1.3.6.1.4.1.311.20.2.3;UTF8:user@example.test") &&
       AddExtension(cert, NID_subject_key_identifier, "hash") &&
       X509_sign(cert, key, EVP_sha256()) > 0;
  if (ok) {
    // The first call, with a null output, only reports the size. The second writes into der and
    // advances out, and its count must match that size.
    const int size = i2d_X509(cert, nullptr);
    ok = size > 0;
    if (ok) {
      der.resize(static_cast<size_t>(size));
      unsigned char* out = der.data();
      ok = i2d_X509(cert, &out) == size;
    }
  }
  X509_free(cert);
  return ok;
}

std::vector<Sample> MakeSamples() {
  std::vector<Sample> samples;
  // Any failure to make a key or a certificate ends the program, since every benchmark and every
  // ratio needs all four samples.
  const auto add = [&](const char* name, EVP_PKEY* key) {
    Sample s{name, {}};
    if (key == nullptr || !MakeCertificate(key, name, s.der)) {
      std::fprintf(stderr, "could not make the %s certificate\n", name);
      std::exit(1);
    }
    // The key is freed once the certificate is encoded, so der is all a Sample keeps.
    EVP_PKEY_free(key);
    samples.push_back(std::move(s));
  };
  add("rsa2048", EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
  add("rsa4096", EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{4096}));
  add("p256", EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  add("p384", EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"));
  return samples;
}

// Times our parser building a tree from the whole encoding. The tree is released at the end of
// each pass, so building and teardown both count, as they do in the OpenSSL run.
void ParseZorvo(benchmark::State& state, const Sample* sample) {
  Asn1::TlvParser parser;
  for (auto _ : state) {
    auto tree = parser.ParseWhole(zorvo::ByteView(sample->der.data(), sample->der.size()));
    if (!tree) {
      state.SkipWithError("our parser refused the certificate");
      break;
    }
    benchmark::DoNotOptimize(tree.get());
  }
  // Bytes processed is the iteration count times the certificate size, so the console shows a
  // throughput beside the time.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sample->der.size()));
}

void ParseOpenSsl(benchmark::State& state, const Sample* sample) {
  for (auto _ : state) {
    // in is reset on each pass because d2i_X509 advances it past the bytes it consumed.
    const unsigned char* in = sample->der.data();
    X509* cert = d2i_X509(nullptr, &in, static_cast<long>(sample->der.size()));
    if (cert == nullptr) {
      state.SkipWithError("d2i_X509 refused the certificate");
      break;
    }
    benchmark::DoNotOptimize(cert);
    // Freeing inside the loop puts X509_free's cost into OpenSSL's time.
    X509_free(cert);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sample->der.size()));
}

// Console output as usual, plus the CPU time per iteration of each benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // Takes single-run results, or the mean aggregate when repetitions are asked for. Entries
      // are keyed by function name, so a later match for the same name replaces an earlier one.
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean") {
        times_[run.run_name.function_name] = run.GetAdjustedCPUTime();
      }
    }
  }
  // Pairs each sample's two runs by their registered names and skips a pair with a missing side or
  // a non-positive OpenSSL time. For example, 30 us ours against 40 us for OpenSSL prints ratio
  // 0.75.
  void PrintRatios(const std::vector<Sample>& samples) const {
    std::printf("\nDER parse time, ours / OpenSSL d2i_X509 (below 1: ours is faster)\n");
    for (const Sample& s : samples) {
      const auto ours = times_.find("DER/zorvo/" + s.name);
      const auto theirs = times_.find("DER/openssl/" + s.name);
      if (ours == times_.end() || theirs == times_.end() || theirs->second <= 0) continue;
      std::printf("  %-8s %5zu bytes  ratio %.2f\n", s.name.c_str(), s.der.size(), ours->second / theirs->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Unknown flags are rejected before any of the four keys is generated.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::vector<Sample> samples = MakeSamples();
  for (const Sample& s : samples) {
    // Each benchmark gets a pointer into samples, which must stay alive and unchanged until the
    // runs end. RegisterBenchmark keeps its own copy of the temporary name.
    benchmark::RegisterBenchmark(("DER/zorvo/" + s.name).c_str(), ParseZorvo, &s);
    benchmark::RegisterBenchmark(("DER/openssl/" + s.name).c_str(), ParseOpenSsl, &s);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Ratios are printed after all runs, from the CPU times the reporter collected.
  reporter.PrintRatios(samples);
  benchmark::Shutdown();
  return 0;
}
