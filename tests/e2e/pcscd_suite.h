#pragma once
// A test suite with the simulated card behind the real pcscd: one PcscdSim for the
// whole suite; its tests skip where pcscd or the vpcd driver is not installed, and
// fail where the card did not start.
#include <gtest/gtest.h>

#include <string>

#include "pcscd_sim.h"

namespace zorvo::e2e {

class PcscdSuite : public ::testing::Test {
 protected:
  // From SetUpTestSuite: starts zorvo-card-sim with `simArgs`.
  static void StartSuite(const char* simArgs) {
    if (!PcscdSim::Installed(skipReason_)) return;
    sim_ = new PcscdSim;
    if (!sim_->Start(simArgs, startError_)) {
      delete sim_;
      sim_ = nullptr;
    }
  }
  static void StopSuite() {
    delete sim_;  // stops pcscd and the card by their process ids
    sim_ = nullptr;
  }
  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    ASSERT_NE(sim_, nullptr) << startError_;
  }

  inline static PcscdSim* sim_ = nullptr;
  inline static std::string skipReason_;
  inline static std::string startError_;
};

}  // namespace zorvo::e2e
