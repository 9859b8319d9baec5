// The bridge's mapping name held by another object of the session: the
// open never maps it, and succeeds once the name is free again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bridge/block.h"
#include "bridge/bridge_file.h"
#include "platform/platform.h"
#include "win32/win32_support.h"

namespace {

TEST(Win32MappingName, TakenNameIsNeverMapped) {
  const std::string path = win32test::ScratchTemp() + "mt4sock03taken.sys";
  DeleteFileA(path.c_str());

  struct Case {
    const char* name;
    bool mapping;  // a file mapping of that name, else another kind of object
  };
  for (const Case& c : {Case{"another mapping", true}, Case{"a mutex", false}}) {
    SCOPED_TRACE(c.name);
    velmora::BridgeView view;
    HANDLE planted = nullptr;
    char* plantedView = nullptr;
    if (c.mapping) {
      planted = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, "42380");
      ASSERT_NE(planted, nullptr);
      ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "the name is in use elsewhere";
      plantedView = static_cast<char*>(MapViewOfFile(planted, FILE_MAP_ALL_ACCESS, 0, 0, 0));
      ASSERT_NE(plantedView, nullptr);
      std::memset(plantedView, 0x5A, 65536);
    } else {
      planted = CreateMutexA(nullptr, FALSE, "42380");
      ASSERT_NE(planted, nullptr);
    }

    EXPECT_EQ(velmora::OpenBridgeFile(path.c_str(), &view), velmora::kOpenMapFailed);
    EXPECT_FALSE(view.Valid());
    if (plantedView) {
      for (int i = 0; i < 65536; ++i)
        ASSERT_EQ(plantedView[i], 0x5A) << "the planted mapping was written at " << i;
      UnmapViewOfFile(plantedView);
    }
    // The failed open left no handle on its file: it can be deleted.
    EXPECT_TRUE(win32test::Remove(path)) << GetLastError();
    CloseHandle(planted);

    // The name is free: the open maps the file.
    ASSERT_EQ(velmora::OpenBridgeFile(path.c_str(), &view), velmora::kOpenOk);
    ASSERT_TRUE(view.Valid());
    EXPECT_EQ(view.Size(), velmora::kBlockSize);
    EXPECT_EQ(view.Block()->magic, 0);
    view.Reset();
    EXPECT_TRUE(win32test::Remove(path));
  }
}

}  // namespace
