// What a host login and a terminal attach do with whatever an earlier run,
// another user or another program left where the bridge file belongs: the
// expected message, and nothing overwritten, followed or created that
// belongs to someone else.
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "reliability/fixture.h"

namespace rel {
namespace {

namespace fs = std::filesystem;

constexpr int kTimeoutMs = 300;
constexpr int kPollMs = 10;

// A file of the bridge's full size (35 zero-fill units) with magic set as a
// terminal that died without detaching leaves it.
std::string DeadTerminalFile() {
  std::string bytes(35840, '\0');
  auto put = [&](size_t at, int32_t v) { std::memcpy(&bytes[at], &v, sizeof v); };
  put(kMagicAt, velmora::kMagic);
  put(kHeartbeatAt, 4711);
  put(kHostLoginsAt, 1);
  put(kAckLoginsAt, 1);
  std::memcpy(&bytes[kLabelAt], "dead terminal", 14);
  return bytes;
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 23);
  return s;
}

enum class Expect { AccessDenied, Timeout, Refused };

struct Leftover {
  const char* name;
  // Puts the thing in place of the bridge file; dir is the test's directory.
  std::function<bool(const std::string& path, const std::string& dir)> make;
  Expect host;
  bool terminalAttaches;  // a terminal may take it over as its own
  bool nativeOnly;
};

class Leftovers : public Reliability {
 protected:
  // The timing settings are only taken while attached: set them through a
  // working bridge of another account first.
  void ShortTimeout() {
    const std::string acct = term_.account;
    term_.account = acct + "9";
    ASSERT_TRUE(term_.Start({"--echo"}, false, true));
    ASSERT_TRUE(Login(kTimeoutMs, kPollMs));
    api_.Logout();
    ASSERT_EQ(term_.Stop(), 0);
    term_.account = acct;
  }

  std::vector<std::string> Expected(Expect e) const {
    const std::string banner = "Pellmar.dll V4.23";
    switch (e) {
      case Expect::AccessDenied:
        return {banner, "Access denied at " + Bridge(), "Check account number " + term_.account};
      case Expect::Timeout: return {banner, "MT4/5 bridge timeout! Check Velmora EA setup "};
      case Expect::Refused: break;
    }
    return {banner, "Can't open bridge at " + Bridge()};
  }
};

TEST_F(Leftovers, LoginAndAttachHandleWhatIsInPlaceOfTheBridgeFile) {
  const std::vector<Leftover> cases = {
      {"an all-zero file left by a login before any terminal",
       [](const std::string& p, const std::string&) { return WriteBytes(p, std::string(35840, '\0')); },
       Expect::AccessDenied, true, false},
      {"the file of a terminal that died without detaching",
       [](const std::string& p, const std::string&) { return WriteBytes(p, DeadTerminalFile()); },
       Expect::Timeout, true, false},
      {"an empty file", [](const std::string& p, const std::string&) { return WriteBytes(p, ""); },
       Expect::Refused, false, false},
      {"a short file", [](const std::string& p, const std::string&) { return WriteBytes(p, Pattern(100)); },
       Expect::Refused, false, false},
      {"a file one byte short of the block",
       [](const std::string& p, const std::string&) { return WriteBytes(p, Pattern(35007)); },
       Expect::Refused, false, false},
      {"a live-looking file of another user",
       [](const std::string& p, const std::string&) { return WriteBytes(p, DeadTerminalFile()) && GiveToOtherUser(p); },
       Expect::Refused, false, true},
      {"a symbolic link to a live-looking file",
       [](const std::string& p, const std::string& dir) {
         const std::string target = (fs::path(dir) / "target.sys").string();
         std::error_code ec;
         return WriteBytes(target, DeadTerminalFile()) && (fs::create_symlink(target, p, ec), !ec);
       },
       Expect::Refused, false, true},
      {"a symbolic link to nothing",
       [](const std::string& p, const std::string& dir) {
         std::error_code ec;
         fs::create_symlink((fs::path(dir) / "missing.sys").string(), p, ec);
         return !ec;
       },
       Expect::Refused, false, true},
      {"a directory",
       [](const std::string& p, const std::string&) {
         std::error_code ec;
         return fs::create_directory(p, ec) && WriteBytes((fs::path(p) / "inside").string(), "kept");
       },
       Expect::Refused, false, true},
  };
#ifdef _WIN32
  const bool native = false;
#else
  const bool native = true;
#endif
  ShortTimeout();
  const std::string base = term_.account;
  int index = 0;
  for (const Leftover& c : cases) {
    SCOPED_TRACE(c.name);
    term_.account = base + std::to_string(++index);
    if (c.nativeOnly && !native) continue;
    const std::string path = Bridge();
    ASSERT_TRUE(c.make(path, tmp_.dir));
    const PathState before = StateOf(path);
    const PathState targetBefore = StateOf((fs::path(tmp_.dir) / "target.sys").string());
    const PathState missingBefore = StateOf((fs::path(tmp_.dir) / "missing.sys").string());

    g_events.Clear();
    EXPECT_EQ(api_.login(term_.account.c_str(), "", "Demo", nullptr), 0);
    EXPECT_EQ(g_events.messages, Expected(c.host));
    if (c.host == Expect::Timeout) {
      EXPECT_LE(g_events.progress[1], kTimeoutMs / kPollMs + 1);
    }
    EXPECT_EQ(api_.command(41, 0), 0.0);  // no block left attached
    EXPECT_TRUE(StateOf(path) == before) << "the host changed what it found";

    if (c.terminalAttaches) {
      // A terminal takes it over, and a host then logs in as usual.
      ASSERT_TRUE(term_.Start({"--echo"}, false, true));
      ASSERT_EQ(api_.login(term_.account.c_str(), "", "Demo", nullptr), 1);
      EXPECT_EQ(Block().Int(kHostLoginsAt), 1);
      EXPECT_EQ(api_.trade(3, nullptr, nullptr, nullptr, nullptr), 3);
      api_.Logout();
      EXPECT_EQ(term_.Stop(), 0);
      EXPECT_FALSE(fs::exists(path));
    } else {
      EXPECT_EQ(term_.RunToExit({}), 1) << "MT4Init took it";
      EXPECT_TRUE(StateOf(path) == before) << "the terminal changed what it found";
    }
    EXPECT_TRUE(StateOf((fs::path(tmp_.dir) / "target.sys").string()) == targetBefore)
        << "the link's target was touched";
    EXPECT_TRUE(StateOf((fs::path(tmp_.dir) / "missing.sys").string()) == missingBefore)
        << "something was created behind the link";
    std::error_code ec;
    fs::remove_all(path, ec);
    fs::remove((fs::path(tmp_.dir) / "target.sys"), ec);
  }
}

#ifdef _WIN32
// Another process of the session holds the mapping name every bridge uses:
// neither side maps its object, the host says it cannot open the bridge, the
// terminal's attach fails, and the holder's memory stays as it was. Once the
// name is free again, both sides work.
TEST_F(Leftovers, MappingNameHeldByAnotherProcess) {
  const std::string ready = (fs::path(tmp_.dir) / "holder.ready").string();
  const std::string stop = (fs::path(tmp_.dir) / "holder.stop").string();
  const std::string tool = NativePath(NAME_HOLDER_PATH);
  const char* argv[] = {tool.c_str(), "42380", ready.c_str(), stop.c_str(), nullptr};
  PlatProcess* holder = PlatProcessStart(argv);
  ASSERT_NE(holder, nullptr);
  int32_t status = -1;
  ASSERT_TRUE(WaitFor([&] { return fs::exists(ready) || PlatProcessWait(holder, 0, &status) == 1; }, 20000));
  ASSERT_TRUE(fs::exists(ready)) << "the holder could not take the name (status " << status << ")";

  g_events.Clear();
  EXPECT_EQ(api_.login(term_.account.c_str(), "", "Demo", nullptr), 0);
  EXPECT_EQ(g_events.messages, Expected(Expect::Refused));
  EXPECT_EQ(term_.RunToExit({}), 1) << "MT4Init mapped while the name was held";

  ASSERT_TRUE(WriteBytes(stop, "stop"));
  EXPECT_EQ(PlatProcessWait(holder, 20000, &status), 1);
  EXPECT_EQ(status, 0) << "the holder's mapping was written";
  PlatProcessFree(holder);

  ASSERT_TRUE(term_.Start({"--echo"}, false, true));
  ASSERT_EQ(api_.login(term_.account.c_str(), "", "Demo", nullptr), 1);
  api_.command(170, 3000);
  EXPECT_EQ(api_.trade(4, nullptr, nullptr, nullptr, nullptr), 4);
  api_.Logout();
  EXPECT_EQ(term_.Stop(), 0);
}
#endif

}  // namespace
}  // namespace rel
