// Broker commands: the local settings and the claim token, texts for the
// bridge expert, and forwarded commands with their parameter packing.
#include <cstdint>
#include <cstring>
#include <string>

#include "host/host.h"
#include "host_fixture.h"

namespace hosttest {
namespace {

using velmora::g_host;

// Checks how BrokerCommand routes a command by its number. Commands 41, 42, 169, 170 and 171 are
// settled on the host side, 180 posts a text as request 160, and the other numbers tried here go
// out as request 179 with the command in value 0 and the parameter packed behind it. Pointers
// travel through the integer parameter, hence the cast helper. The fixture logs in, preloads the
// request fields with markers and lets a responder play the terminal; its taken list records what
// was really posted, so an empty list proves that a command stayed local or was refused.
intptr_t Ptr(const void* p) { return reinterpret_cast<intptr_t>(p); }

class BrokerCommandTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Login();
    PreloadRequest(kUntouched, "PREVIOUS");
    // The answer to forwarded commands; no local command returns this number, so 61.5 shows that a
    // result came from the terminal.
    r.values[0] = 61.5;
    Serve(r);
  }
  Responder r;
};

TEST_F(BrokerCommandTest, BeforeLoginEveryCommandReturnsZero) {
  // Undoes the login from SetUp: all-null arguments log out.
  BrokerLogin(nullptr, nullptr, nullptr, nullptr);
  const double array[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int32_t command : {41, 42, 169, 170, 171, 180, 181, 281, 3000, 100}) {
    SCOPED_TRACE(command);
    // Each command gets a parameter of the kind it expects, so the zero result comes from the
    // missing login and not from a bad argument.
    const intptr_t parameter = command == 180 || command == 181 ? Ptr("text") : command >= 281 ? Ptr(array) : 7;
    EXPECT_EQ(BrokerCommand(command, parameter), 0.0);
  }
  // The settings were not changed by the refused 169 and 170.
  EXPECT_EQ(g_host.pollInterval, 20);
  EXPECT_EQ(g_host.timeout, 25000);
  EXPECT_TRUE(r.taken.empty());
  // Command 171 with 7 would have stored 7 here had it been carried out.
  EXPECT_EQ(term->claimValue, 0);
}

// 41 reads the poll interval that 169 sets, and 42 reads the timeout that 170 sets; the setters
// return 1, not the old value.
TEST_F(BrokerCommandTest, TimingSettingsAreReadAndChanged) {
  EXPECT_EQ(BrokerCommand(41, 0), 20.0);
  EXPECT_EQ(BrokerCommand(42, 0), 25000.0);
  EXPECT_EQ(BrokerCommand(170, 3000), 1.0);
  EXPECT_EQ(BrokerCommand(42, 0), 3000.0);
  EXPECT_EQ(BrokerCommand(169, 50), 1.0);
  EXPECT_EQ(BrokerCommand(41, 0), 50.0);
  // The low 32 bits count, as a signed number.
  EXPECT_EQ(BrokerCommand(169, static_cast<intptr_t>(-1)), 1.0);
  EXPECT_EQ(BrokerCommand(41, 0), -1.0);
  EXPECT_EQ(BrokerCommand(170, 0), 1.0);
  EXPECT_EQ(BrokerCommand(42, 0), 0.0);
  EXPECT_TRUE(r.taken.empty());
}

TEST_F(BrokerCommandTest, ClaimTokenIsHeldUntilReleased) {
  struct Step {
    int32_t parameter;
    double result;
    int32_t claim;  // claimValue afterwards
  };
  // 7 takes the free claim, 9 is refused, and 7 is refused too although it holds the claim itself.
  // 0 releases it and returns 0 like a refusal does, so the claim value is checked along with the
  // result.
  const Step steps[] = {{7, 7.0, 7}, {9, 0.0, 7}, {7, 0.0, 7}, {0, 0.0, 0}, {9, 9.0, 9}, {0, 0.0, 0}, {0, 0.0, 0}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.parameter);
    EXPECT_EQ(BrokerCommand(171, s.parameter), s.result);
    EXPECT_EQ(term->claimValue, s.claim);
  }
  // Only a positive token holds the claim.
  term->claimValue = -4;
  EXPECT_EQ(BrokerCommand(171, 5), 5.0);
  EXPECT_EQ(term->claimValue, 5);
  // Another host's claim is seen through the block.
  term->claimValue = 3;
  EXPECT_EQ(BrokerCommand(171, 8), 0.0);
  EXPECT_TRUE(r.taken.empty());
}

TEST_F(BrokerCommandTest, DeadBridgeServesOnlyTheLocalCommands) {
  term->magic = 0;
  EXPECT_EQ(BrokerCommand(41, 0), 20.0);
  EXPECT_EQ(BrokerCommand(42, 0), 25000.0);
  EXPECT_EQ(BrokerCommand(169, 30), 1.0);
  EXPECT_EQ(BrokerCommand(41, 0), 30.0);
  EXPECT_EQ(BrokerCommand(170, 900), 1.0);
  EXPECT_EQ(BrokerCommand(171, 4), 4.0);
  const double array[4] = {1, 2, 3, 4};
  EXPECT_EQ(BrokerCommand(180, Ptr("hello")), 0.0);
  EXPECT_EQ(BrokerCommand(181, Ptr("hello")), 0.0);
  EXPECT_EQ(BrokerCommand(281, Ptr(array)), 0.0);
  EXPECT_EQ(BrokerCommand(100, 1), 0.0);
  EXPECT_TRUE(r.taken.empty());
  // Together with the sleep count this shows that the refused commands neither posted nor waited.
  EXPECT_EQ(term->requestCode, 0);
  EXPECT_EQ(Sleeps(), 0);
}

TEST_F(BrokerCommandTest, TextCommandSendsTheTextAndWaitsForItsAcknowledgement) {
  // Returns 1 for the acknowledgement, not the 61.5 in the answer's value 0.
  EXPECT_EQ(BrokerCommand(180, Ptr("Alert('x')")), 1.0);
  ASSERT_EQ(r.taken.size(), 1u);
  EXPECT_EQ(r.taken[0].code, 160);
  EXPECT_EQ(r.taken[0].text, "Alert('x')");
  // A text request leaves the numeric fields as they were.
  for (int k = 0; k < velmora::kRequestValues; ++k) EXPECT_EQ(r.taken[0].values[k], kUntouched) << k;

  // A null text is sent empty, not as the previous request's text.
  r.taken.clear();
  std::strcpy(term->requestText, "PREVIOUS");
  EXPECT_EQ(BrokerCommand(180, 0), 1.0);
  ASSERT_EQ(r.taken.size(), 1u);
  EXPECT_EQ(r.taken[0].text, "");

  // Not acknowledged: taken but never answered, answered with another code,
  // or never taken at all.
  for (int fault = 0; fault < 3; ++fault) {
    SCOPED_TRACE(fault);
    r = Responder{};
    // Fault 0 is taken but not answered, 1 is answered with code 179 instead of 160, and 2 is not
    // taken.
    r.take = fault != 2;
    r.answer = fault == 1;
    r.answerCode = 179;
    Serve(r);
    // Starts the round with an idle terminal, whatever the round before left posted.
    term->requestCode = 0;
    EXPECT_EQ(BrokerCommand(180, Ptr("hello")), 0.0);
  }
}

TEST_F(BrokerCommandTest, TextsThatDoNotFitAreRefusedUnposted) {
  // The text field has 256 bytes and 254 letters are the longest text accepted; 255 is refused
  // even though it would fit with its terminator.
  const std::string fits(254, 'a');
  const std::string tooLong(255, 'b');
  EXPECT_EQ(BrokerCommand(180, Ptr(tooLong.c_str())), 0.0);
  EXPECT_EQ(BrokerCommand(181, Ptr(tooLong.c_str())), 0.0);
  // The temporary string lives until the full expression ends, so its pointer is valid during the
  // call.
  EXPECT_EQ(BrokerCommand(4000, Ptr(std::string(1000, 'c').c_str())), 0.0);
  EXPECT_TRUE(r.taken.empty());
  EXPECT_EQ(Sleeps(), 0);
  EXPECT_EQ(BrokerCommand(180, Ptr(fits.c_str())), 1.0);
  EXPECT_EQ(BrokerCommand(181, Ptr(fits.c_str())), 61.5);
  ASSERT_EQ(r.taken.size(), 2u);
  EXPECT_EQ(r.taken[0].text, fits);
  EXPECT_EQ(r.taken[1].text, fits);
}

TEST_F(BrokerCommandTest, ForwardedCommandReturnsTheAnswer) {
  const char* text = "EURUSD";
  EXPECT_EQ(BrokerCommand(181, Ptr(text)), 61.5);
  ASSERT_EQ(r.taken.size(), 1u);
  EXPECT_EQ(r.taken[0].code, 179);
  EXPECT_EQ(r.taken[0].text, "EURUSD");
  EXPECT_EQ(r.taken[0].values[0], 181.0);
  // A text command still carries its parameter as a number: the low 32 bits of the pointer.
  EXPECT_EQ(r.taken[0].values[1], static_cast<double>(static_cast<uint32_t>(Ptr(text))));

  const double array[4] = {1.5, 2.5, 3.5, 4.5};
  r.taken.clear();
  EXPECT_EQ(BrokerCommand(281, Ptr(array)), 61.5);
  ASSERT_EQ(r.taken.size(), 1u);
  // 281 copies four doubles into values 1..4, exactly the length of the array; values 5..9 keep
  // the marker.
  const double posted[] = {281, 1.5, 2.5, 3.5, 4.5, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched};
  for (int k = 0; k < velmora::kRequestValues; ++k) EXPECT_EQ(r.taken[0].values[k], posted[k]) << k;
  EXPECT_EQ(r.taken[0].text, "EURUSD") << "a command without text leaves the last one";

  // A number parameter is forwarded as an unsigned 32-bit value.
  r.taken.clear();
  EXPECT_EQ(BrokerCommand(100, static_cast<intptr_t>(-1)), 61.5);
  ASSERT_EQ(r.taken.size(), 1u);
  EXPECT_EQ(r.taken[0].values[0], 100.0);
  EXPECT_EQ(r.taken[0].values[1], 4294967295.0);
  r.taken.clear();
  EXPECT_EQ(BrokerCommand(-5, static_cast<intptr_t>(0x1234567890LL)), 61.5);
  EXPECT_EQ(r.taken[0].values[0], -5.0);
  // The upper bits of 0x1234567890 are dropped, leaving 0x34567890, while the command number keeps
  // its sign.
  EXPECT_EQ(r.taken[0].values[1], static_cast<double>(0x34567890u));
}

// The array would be read through the pointer, so a null one is refused before anything is posted.
TEST_F(BrokerCommandTest, NullArrayForAnArrayCommandPostsNothing) {
  for (int32_t command : {135, 280, 281, 282, 283, 289, 3000, 3999}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(BrokerCommand(command, 0), 0.0);
  }
  EXPECT_TRUE(r.taken.empty());
  EXPECT_EQ(Sleeps(), 0);
  // A null text is sent empty.
  EXPECT_EQ(BrokerCommand(181, 0), 61.5);
  ASSERT_EQ(r.taken.size(), 1u);
  EXPECT_EQ(r.taken[0].text, "");
}

TEST_F(BrokerCommandTest, UnansweredForwardedCommandReturnsZero) {
  for (int fault = 0; fault < 3; ++fault) {
    SCOPED_TRACE(fault);
    r = Responder{};
    r.take = fault != 2;
    r.answer = fault == 1;
    r.answerCode = 175;
    r.values[0] = 3.0;
    Serve(r);
    term->requestCode = 0;
    // Neither this leftover nor the 3.0 sent under the wrong code may come back as the result.
    term->responseValues[0] = 44.0;  // an earlier answer
    EXPECT_EQ(BrokerCommand(100, 1), 0.0);
  }
  // With waiting switched off the answer is looked for at once, and finding none gives 0.
  g_host.timeout = 0;
  term->requestCode = 0;
  EXPECT_EQ(BrokerCommand(100, 1), 0.0);
}

// How each command number packs its parameter: as a text, as k doubles of an
// array (replacing request values 1..k), or as a number only.
TEST_F(BrokerCommandTest, PackingFollowsTheCommandNumber) {
  struct Row {
    int32_t command;
    int doubles;
    bool text;
  };
  // Rows sit on both sides of the range edges, such as 279/280, 289/290, 2999/3000, 3999/4000 and
  // 4999/5000. Within 280..289 the count varies: 281 takes four doubles, 282 three, the others
  // tested five.
  const Row rows[] = {
      {0, 0, false},     {130, 0, false},  {131, 0, true},   {132, 0, false},  {134, 0, false},
      {135, 1, false},   {136, 0, false},  {179, 0, false},  {181, 0, true},   {184, 0, true},
      {187, 0, true},    {188, 0, true},   {189, 0, true},   {190, 0, false},  {279, 0, false},
      {280, 5, false},   {281, 4, false},  {282, 3, false},  {283, 5, false},  {286, 5, false},
      {289, 5, false},   {290, 0, false},  {2999, 0, false}, {3000, 8, false}, {3500, 8, false},
      {3999, 8, false},  {4000, 0, true},  {4500, 0, true},  {4999, 0, true},  {5000, 0, false},
  };
  // One element more than the largest packing of eight, so copying too many would put 9.5 into
  // value 9 instead of leaving the marker.
  const double array[9] = {1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    // Renewed for every row, since the row before has overwritten values and perhaps the text.
    PreloadRequest(kUntouched, "PREVIOUS");
    r.taken.clear();
    const std::string text = "text-" + std::to_string(row.command);
    // Number-only commands get the array's address as well, which shows that the command number
    // alone decides the packing.
    const intptr_t parameter = row.text ? Ptr(text.c_str()) : Ptr(array);
    EXPECT_EQ(BrokerCommand(row.command, parameter), 61.5);
    ASSERT_EQ(r.taken.size(), 1u);
    const Taken& t = r.taken[0];
    EXPECT_EQ(t.code, 179);
    EXPECT_EQ(t.values[0], static_cast<double>(row.command));
    EXPECT_EQ(t.text, row.text ? text : "PREVIOUS");
    if (row.doubles == 0) {
      EXPECT_EQ(t.values[1], static_cast<double>(static_cast<uint32_t>(parameter)));
    }
    for (int k = 1; k <= row.doubles; ++k) EXPECT_EQ(t.values[k], array[k - 1]) << k;
    // The untouched part starts behind what was packed: at 2 when value 1 holds the number, at 5
    // after four doubles, at 9 after eight.
    for (int k = row.doubles == 0 ? 2 : row.doubles + 1; k < velmora::kRequestValues; ++k)
      EXPECT_EQ(t.values[k], kUntouched) << k;
  }
}

}  // namespace
}  // namespace hosttest
