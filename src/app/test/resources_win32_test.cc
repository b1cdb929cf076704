// The built programs as Windows sees them before running them: the subsystem in the PE header,
// the icon group, the manifest and the version information, read back from the files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/wide.h"

namespace app {
namespace {

using platform::win32::Narrow;
using platform::win32::Widen;
using ::testing::HasSubstr;

// The build names its files with Linux paths; Wine shows the Linux file system as drive Z:.
std::wstring WindowsPath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) c = c == '/' ? '\\' : c;
  return Widen(path);
}

struct ProgramCase {
  const char* path;
  WORD subsystem;
  const char* assembly;
  const char* description;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.path; }

const ProgramCase kPrograms[] = {
    {CORVANE_BIN, IMAGE_SUBSYSTEM_WINDOWS_GUI, "Corvane", "Corvane"},
    {CORVANE_ENROLL_BIN, IMAGE_SUBSYSTEM_WINDOWS_CUI, "Corvane.Enroll", "Corvane device enrolment"},
};

std::string ReadWhole(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ProgramResourcesTest : public ::testing::TestWithParam<ProgramCase> {
 protected:
  void SetUp() override {
    path_ = WindowsPath(GetParam().path);
    module_ = LoadLibraryExW(path_.c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << GetParam().path << ": " << GetLastError();
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  std::string Resource(const wchar_t* type, WORD id) {
    HRSRC r = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
    if (r == nullptr) return "";
    HGLOBAL g = LoadResource(module_, r);
    const void* data = g != nullptr ? LockResource(g) : nullptr;
    if (data == nullptr) return "";
    return std::string(static_cast<const char*>(data), SizeofResource(module_, r));
  }

  // The group's directory, its images and how the system loads them at several sizes.
  void CheckIconGroup(WORD group_id);

  std::wstring path_;
  HMODULE module_ = nullptr;
};

TEST_P(ProgramResourcesTest, SubsystemInThePeHeader) {
  const std::string file = ReadWhole(path_);
  ASSERT_GT(file.size(), sizeof(IMAGE_DOS_HEADER));
  IMAGE_DOS_HEADER dos;
  memcpy(&dos, file.data(), sizeof dos);
  ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
  ASSERT_LE(static_cast<size_t>(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS64), file.size());
  IMAGE_NT_HEADERS64 nt;
  memcpy(&nt, file.data() + dos.e_lfanew, sizeof nt);
  ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  ASSERT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, GetParam().subsystem);
}

// The directory of an icon group as stored in the program (GRPICONDIR with its entries).
#pragma pack(push, 2)
struct GroupEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

// Group 2 for the windows, group 1 for the tray icon.
TEST_P(ProgramResourcesTest, IconGroupsOneAndTwoHoldEverySizeIn32Bits) {
  for (WORD id : {1, 2}) {
    SCOPED_TRACE(id);
    CheckIconGroup(id);
  }
}

void ProgramResourcesTest::CheckIconGroup(WORD group_id) {
  const std::string group = Resource(RT_GROUP_ICON, group_id);
  ASSERT_GE(group.size(), 6u);
  WORD header[3];
  memcpy(header, group.data(), sizeof header);
  EXPECT_EQ(header[1], 1) << "type: icon";
  ASSERT_EQ(group.size(), 6 + header[2] * sizeof(GroupEntry));
  std::set<int> sizes;
  for (WORD i = 0; i < header[2]; ++i) {
    GroupEntry e;
    memcpy(&e, group.data() + 6 + i * sizeof e, sizeof e);
    EXPECT_EQ(e.width, e.height);
    EXPECT_EQ(e.bit_count, 32);
    sizes.insert(e.width == 0 ? 256 : e.width);
    // Each image is a resource of its own under the identifier the group names.
    EXPECT_EQ(Resource(RT_ICON, e.id).size(), e.bytes) << "image " << e.id;
  }
  EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 128, 256}));

  // The system picks and decodes the image of each size, the compressed 256 one included.
  for (int size : {16, 24, 32, 48, 256}) {
    HICON icon = static_cast<HICON>(
        LoadImageW(module_, MAKEINTRESOURCEW(group_id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    ASSERT_NE(icon, nullptr) << size << ": " << GetLastError();
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bm{};
    ASSERT_NE(GetObjectW(info.hbmColor, sizeof bm, &bm), 0);
    EXPECT_EQ(bm.bmWidth, size);
    EXPECT_EQ(bm.bmHeight, size);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
}

TEST_P(ProgramResourcesTest, ManifestNamesTheProgramAndItsSettings) {
  const std::string manifest = Resource(RT_MANIFEST, 1);
  ASSERT_FALSE(manifest.empty());
  EXPECT_THAT(manifest, HasSubstr(std::string("name=\"") + GetParam().assembly + "\" version=\"" +
                                  CORVANE_VERSION ".0\""));
  EXPECT_THAT(manifest,
              HasSubstr(std::string("<description>") + GetParam().description + "</description>"));
  EXPECT_THAT(manifest,
              HasSubstr("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""));
  EXPECT_THAT(manifest, HasSubstr(">true/pm</dpiAware>"));
  EXPECT_THAT(manifest, HasSubstr(">PerMonitorV2, PerMonitor</dpiAwareness>"));
  EXPECT_THAT(manifest, HasSubstr(">UTF-8</activeCodePage>"));

  // The loader accepts it: a manifest it cannot parse keeps the program from starting at all.
  ACTCTXW ctx{};
  ctx.cbSize = sizeof ctx;
  ctx.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  ctx.lpSource = path_.c_str();
  ctx.lpResourceName = MAKEINTRESOURCEW(1);
  HANDLE activation = CreateActCtxW(&ctx);
  ASSERT_NE(activation, INVALID_HANDLE_VALUE) << GetLastError();
  ReleaseActCtx(activation);
}

TEST_P(ProgramResourcesTest, VersionInformationComesFromTheBuild) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path_.c_str(), &ignored);
  ASSERT_GT(size, 0u) << GetLastError();
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(version, CORVANE_VERSION);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  const auto text = [&](const wchar_t* name) -> std::string {
    wchar_t* value = nullptr;
    UINT chars = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &chars) ||
        value == nullptr) {
      return "(missing)";
    }
    return Narrow(value);
  };
  EXPECT_EQ(text(L"ProductName"), "Corvane");
  EXPECT_EQ(text(L"FileDescription"), GetParam().description);
  EXPECT_EQ(text(L"FileVersion"), CORVANE_VERSION);
  EXPECT_EQ(text(L"ProductVersion"), CORVANE_VERSION);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramResourcesTest, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) {
                           return info.index == 0 ? std::string("Corvane")
                                                  : std::string("CorvaneEnroll");
                         });

}  // namespace
}  // namespace app
