/*
 * Gives each test a fresh host state, a fake clock and a started terminal, and plays the
 * terminal's half of the exchange. When the host sleeps or yields, OnSleepThunk updates the logs
 * and runs onSleep, for example a heartbeat during Login or ServeOnce to take and answer a
 * request. The views behind the returned block pointers are owned by views_ until TearDown or
 * DropTerminalLock. The clock, the host's globals and g_current are shared by the whole process,
 * so tests in it must run one after another.
 */
#include "host_fixture.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "bridge/bridge_file.h"
#include "host/host.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "support/faults.h"
#include "terminal/terminal.h"

namespace hosttest {

namespace fs = std::filesystem;

namespace {

// The callbacks given to BrokerOpen have no context argument and find the running test here. It is
// null between tests, when messages are dropped.
HostTest* g_current = nullptr;

// A private temporary directory for the whole run: every bridge file of
// these tests lives there, so parallel runs never meet.
struct TempDir : ::testing::Environment {
  fs::path dir;
  void SetUp() override {
    std::error_code ec;
    dir = fs::temp_directory_path(ec) / ("velmora-host-" + std::to_string(PlatProcessId()));
    fs::create_directories(dir, ec);
    const std::string s = dir.string();
    // POSIX systems look at TMPDIR, Windows at TMP and TEMP; setting all three covers both.
    PlatSetEnv("TMPDIR", s.c_str());
    PlatSetEnv("TMP", s.c_str());
    PlatSetEnv("TEMP", s.c_str());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Registered during static initialization, so its SetUp runs before the first test. GoogleTest
// owns and deletes the object.
TempDir* g_tempDir = static_cast<TempDir*>(::testing::AddGlobalTestEnvironment(new TempDir));

}  // namespace

void HostTest::OnSleepThunk(void* ctx) {
  auto* self = static_cast<HostTest*>(ctx);
  const int64_t sleeps = faults::SleepCount();
  // The hook runs for sleeps and yields alike; a changed count tells which it was. The log takes
  // the difference of the totals: 30 ms after 20 ms adds 10.
  if (sleeps != self->seenSleeps_) {
    self->sleepLog.push_back(faults::SleptMs() - self->seenSleptMs_);
    self->seenSleeps_ = sleeps;
    self->seenSleptMs_ = faults::SleptMs();
  }
  const int64_t yields = faults::YieldCount();
  if (yields != self->seenYields_) {
    if (sleeps > 0) self->yieldsAfterFirstSleep += yields - self->seenYields_;
    self->seenYields_ = yields;
  }
  // Runs last, so the script already finds the current sleep counted.
  if (self->onSleep) self->onSleep();
}

void HostTest::MessageThunk(const char* text) {
  if (g_current) g_current->messages.emplace_back(text ? text : "(null)");
}

int32_t HostTest::ProgressThunk(int32_t waiting) {
  if (!g_current) return 1;
  g_current->progressArgs.push_back(waiting);
  return g_current->progress ? g_current->progress(waiting) : 1;
}

void HostTest::SetUp() {
  g_current = this;
  faults::Clear();
  faults::InstallFakeClock();
  faults::OnSleep(&OnSleepThunk, this);
  ResetCounts();
  velmora::g_host = velmora::HostState{};
  velmora::g_isDemo = 1;
  BrokerOpen(nullptr, &MessageThunk, nullptr);
  term = StartTerminal();
  ASSERT_NE(term, nullptr);
}

void HostTest::TearDown() {
  // A script may refer to a Responder local to the test body, which is gone by now, so it must not
  // run during the logout below.
  onSleep = nullptr;
  faults::Clear();
  BrokerLogin(nullptr, nullptr, nullptr, nullptr);
  velmora::SetAttachedBlock(nullptr);
  velmora::g_hostHold = velmora::HostHold{};
  // Views and locks go before the files are deleted, since Windows does not remove a file that is
  // still mapped or open.
  views_.clear();
  faults::OnSleep(nullptr, nullptr);
  faults::RemoveFakeClock();
  velmora::g_host = velmora::HostState{};
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(g_tempDir->dir, ec)) fs::remove(entry.path(), ec);
  g_current = nullptr;
}

BridgeBlock* HostTest::StartTerminal(int demo, const char* label, const char* account) {
  // The host may be logged in: its view and block stay through the
  // terminal's attach.
  BridgeBlock* hostBlock = velmora::g_block;
  const int32_t hostDemo = velmora::g_isDemo;
  const int32_t ok = velmora::TerminalInit(demo, label, account);
  BridgeBlock* view = nullptr;
  if (ok == 1) {
    // Read before the move below, which leaves g_terminal without the view.
    view = velmora::g_terminal.view.Block();
    // The view and the terminal lock stay for the test.
    views_.push_back({std::move(velmora::g_terminal.view), std::move(velmora::g_terminal.file)});
  }
  // TerminalInit works on the same globals as the host, so they are put back even when it fails
  // and null is returned.
  velmora::g_terminal = velmora::TerminalHold{};
  velmora::SetAttachedBlock(hostBlock);
  velmora::g_isDemo = hostDemo;
  return view;
}

bool HostTest::DropTerminalLock(BridgeBlock* view) {
  for (View& v : views_) {
    // Null is refused first, because an entry dropped earlier stays in the list without a view.
    if (!view || v.view.Block() != view) continue;
    v = View{};
    return true;
  }
  return false;
}

std::string HostTest::TempPrefix() {
  char buf[512];
  const size_t n = PlatTempPath(buf, sizeof buf);
  return std::string(buf, n);
}

std::string HostTest::BridgePath(int demo, const char* account) {
  // Demo account 123 gives mt4sock03123.sys after the prefix, a real one mt4sock13123.sys.
  return TempPrefix() + (demo ? "mt4sock03" : "mt4sock13") + account + ".sys";
}

void HostTest::Login(const char* account, const char* type, BridgeBlock* block) {
  BridgeBlock* b = block ? block : term;
  auto saved = onSleep;
  // Each wait of the login sees a new heartbeat. The previous script is put back afterwards, and
  // the counters are cleared so that tests count from zero.
  onSleep = [b] { Beat(b); };
  ASSERT_EQ(BrokerLogin(account, "", type, nullptr), 1);
  onSleep = saved;
  messages.clear();
  progressArgs.clear();
  ResetCounts();
}

void HostTest::Beat(BridgeBlock* b) {
  // An announcing terminal echoes the new heartbeat into featuresBeat first.
  const int32_t beat = velmora::LoadRelaxed(b->heartbeat) + 1;
  if (velmora::LoadRelaxed(b->terminalFeatures) != 0)
    velmora::StoreRelaxed(b->featuresBeat, static_cast<uint32_t>(beat));
  // The release store comes last: whoever acquires heartbeat 8 also sees featuresBeat at 8.
  velmora::StoreRelease(b->heartbeat, beat);
}

void HostTest::PlayLayoutOnlyTerminal(BridgeBlock* b) {
  BridgeBlock* v = b ? b : term;
  v->terminalFeatures = 0;
  v->featuresBeat = 0;
  layoutOnly = true;
}

void HostTest::ResetCounts() {
  faults::ResetCounts();
  sleepLog.clear();
  // These must return to zero together with the clock's counters, or the next hook would log a
  // wrong difference.
  seenSleeps_ = seenSleptMs_ = seenYields_ = 0;
  yieldsAfterFirstSleep = 0;
}

void HostTest::UseProgress(std::function<int32_t(int32_t)> fn) {
  // Tested before the move, after which the state of fn is unspecified.
  const bool set = static_cast<bool>(fn);
  progress = std::move(fn);
  BrokerOpen(nullptr, &MessageThunk, set ? &ProgressThunk : nullptr);
}

int64_t HostTest::Sleeps() const { return faults::SleepCount(); }

void HostTest::PreloadRequest(double value, const char* text) {
  for (double& v : term->requestValues) v = value;
  for (double& v : term->responseValues) v = value;
  if (text) std::snprintf(term->requestText, sizeof term->requestText, "%s", text);
}

void HostTest::ServeOnce(Responder& r) {
  BridgeBlock* b = term;
  const int32_t code = velmora::LoadAcquire(b->requestCode);
  if (code == 0 || !r.take) return;
  // With takeAfter 3 the request is taken on the third call that finds it; the counter then
  // restarts for the next one.
  if (++r.waited < r.takeAfter) return;
  r.waited = 0;
  Taken t;
  t.code = code;
  // The extra byte ends the string even when the text fills all kTextSize characters.
  char text[velmora::kTextSize + 1] = {};
  for (int i = 0; i < velmora::kTextSize; ++i) text[i] = b->requestText[i];
  t.text = text;
  for (int k = 0; k < velmora::kRequestValues; ++k) t.values[k] = b->requestValues[k];
  t.response0 = b->responseValues[0];
  t.seq = b->requestSeq;
  t.sleep = faults::SleepCount();
  r.taken.push_back(t);
  // Clearing the code releases the request slot, so everything needed from it is copied first.
  velmora::StoreRelease(b->requestCode, 0);
  if (!r.answer) return;
  if (r.beforeAnswer) r.beforeAnswer(b);
  for (int k = 0; k < velmora::kResponseValues; ++k) b->responseValues[k] = r.values[k];
  if (!layoutOnly) velmora::StoreRelease(b->responseSeq, t.seq);
  // Stored last with release, so a host that acquires this code also sees the bars, values and
  // sequence number written before it.
  velmora::StoreRelease(b->responseCode, r.answerCode ? r.answerCode : code);
}

}  // namespace hosttest
