// The context's PKCS#15 structure as entry points get it: made on first use, attached
// for the call, reloaded when the applet's change counter moved, never dropped under a
// caller that still uses it.
#include <gtest/gtest.h>

#include <memory>

#include "minidriver/card_services.h"
#include "p15_test_util.h"
#include "pkcs15/pkcs15.h"

namespace {

using namespace p15test;
using zorvo::PKCS15;
using zorvo::PKCS15CardConnection;
namespace load = zorvo::load;

class GetPkcs15 : public ::testing::Test {
 protected:
  void SetUp() override {
    KeyRecordSpec spec;
    spec.path = card_.RsaKeyFile(0x4B01, TestRsaKey(0));
    card_.Odf({OdfRecord(0, H("44 00")), OdfRecord(8, H("46 00"))});
    card_.Ef(0x4400, KeyRecord(spec), 400);
    card_.Ef(0x4600, PinRecord("User PIN", 1, 0x81));
    context_ = std::make_unique<zorvo::ZorvoContext>();
    context_->challengeLength = 16;
  }
  void TearDown() override { zorvo::DestroyPKCS15(context_->p15); }

  size_t PrkdfReads() const { return card_.card.Count(0xA4, Pkcs15Card::P15Path(0x4400)); }
  void MoveCounter() { card_.sim.SetChangeCounter(static_cast<uint16_t>(card_.sim.ChangeCounter() + 1)); }

  Pkcs15Card card_;
  std::unique_ptr<zorvo::ZorvoContext> context_;
};

TEST_F(GetPkcs15, AttachesForTheCallAndReloadsWhenTheCounterMoves) {
  zorvo::PrivateKey* first = nullptr;
  {
    PKCS15CardConnection connection;
    PKCS15* p15 = zorvo::GetPKCS15(context_.get(), &card_.card, connection, load::kPrkdf);
    ASSERT_NE(p15, nullptr);
    EXPECT_EQ(context_->p15, p15);
    EXPECT_EQ(p15->Card(), &card_.card);
    EXPECT_EQ(connection.Structure(), p15);
    ASSERT_EQ(p15->PrivateKeys().size(), 1u);
    first = p15->PrivateKeys()[0].get();
  }
  EXPECT_EQ(context_->p15->Card(), nullptr);  // no card kept across calls
  EXPECT_EQ(context_->p15->PrivateKeys()[0]->Card(), nullptr);
  EXPECT_EQ(context_->challengeLength, 16u);  // no parameters object yet
  EXPECT_EQ(PrkdfReads(), 1u);

  {  // Same counter, loaded mask: nothing is read again.
    PKCS15CardConnection connection;
    ASSERT_NE(zorvo::GetPKCS15(context_.get(), &card_.card, connection, load::kPrkdf), nullptr);
    EXPECT_EQ(PrkdfReads(), 1u);
    EXPECT_EQ(context_->p15->PrivateKeys()[0].get(), first);
  }
  {  // More of the mask: only the missing part is read.
    PKCS15CardConnection connection;
    PKCS15* p15 = zorvo::GetPKCS15(context_.get(), &card_.card, connection, load::kPrkdf | load::kAodf);
    ASSERT_NE(p15, nullptr);
    EXPECT_EQ(p15->ObjectLoadState(), load::kOdf | load::kPrkdf | load::kAodf);
    EXPECT_EQ(PrkdfReads(), 1u);
  }
  MoveCounter();
  {
    PKCS15CardConnection connection;
    PKCS15* p15 = zorvo::GetPKCS15(context_.get(), &card_.card, connection, load::kPrkdf);
    ASSERT_NE(p15, nullptr);
    EXPECT_EQ(PrkdfReads(), 2u);
    EXPECT_EQ(p15->ObjectLoadState(), load::kOdf | load::kPrkdf);  // the AODF was dropped
    EXPECT_EQ(context_->changeCounter, card_.sim.ChangeCounter());
  }
}

// A nested entry-point call finds the structure attached and in use: it keeps the
// caller's card and objects, and the reload waits for the next call.
TEST_F(GetPkcs15, NestedCallsKeepTheirCallersStructure) {
  PKCS15CardConnection outer;
  PKCS15* p15 = zorvo::GetPKCS15(context_.get(), &card_.card, outer, load::kPrkdf);
  ASSERT_NE(p15, nullptr);
  zorvo::PrivateKey* key = p15->PrivateKeys()[0].get();
  const uint16_t seen = context_->changeCounter;
  MoveCounter();
  {
    PKCS15CardConnection inner;
    EXPECT_EQ(zorvo::GetPKCS15(context_.get(), &card_.card, inner, load::kPrkdf), p15);
    ASSERT_EQ(p15->PrivateKeys().size(), 1u);
    EXPECT_EQ(p15->PrivateKeys()[0].get(), key);
    EXPECT_EQ(context_->changeCounter, seen);
  }
  EXPECT_EQ(p15->Card(), &card_.card);  // still the outer call's
  EXPECT_EQ(key->GetLabel(), "key");
  outer.Clear();
  EXPECT_EQ(p15->Card(), nullptr);

  PKCS15CardConnection next;
  ASSERT_NE(zorvo::GetPKCS15(context_.get(), &card_.card, next, load::kPrkdf), nullptr);
  EXPECT_EQ(PrkdfReads(), 2u);
  EXPECT_EQ(context_->changeCounter, card_.sim.ChangeCounter());
}

TEST_F(GetPkcs15, AStructureThatCannotBeParsedIsDropped) {
  ASSERT_TRUE(card_.sim.SetContent(Pkcs15Card::P15Path(0x5031), H("A9 06 30 04 04 02 44 00")));
  PKCS15CardConnection connection;
  EXPECT_EQ(zorvo::GetPKCS15(context_.get(), &card_.card, connection, load::kPrkdf), nullptr);
  EXPECT_EQ(context_->p15, nullptr);
  EXPECT_EQ(connection.Structure(), nullptr);

  // Fixed on the card: the next call makes a new structure.
  ASSERT_TRUE(card_.sim.SetContent(Pkcs15Card::P15Path(0x5031), OdfRecord(0, H("44 00"))));
  ASSERT_NE(zorvo::GetPKCS15(context_.get(), &card_.card, connection, load::kPrkdf), nullptr);
  EXPECT_EQ(context_->p15->PrivateKeys().size(), 1u);
}

TEST_F(GetPkcs15, AFailedParseUnderACallerLeavesItsStructure) {
  PKCS15CardConnection outer;
  PKCS15* p15 = zorvo::GetPKCS15(context_.get(), &card_.card, outer, load::kPrkdf);
  ASSERT_NE(p15, nullptr);
  ASSERT_TRUE(card_.sim.Delete(Pkcs15Card::P15Path(0x4600)));  // the AODF is gone
  {
    PKCS15CardConnection inner;
    EXPECT_EQ(zorvo::GetPKCS15(context_.get(), &card_.card, inner, load::kAodf), nullptr);
  }
  EXPECT_EQ(context_->p15, p15);
  EXPECT_EQ(p15->Card(), &card_.card);
  EXPECT_EQ(p15->PrivateKeys().size(), 1u);
}

}  // namespace
