// The diagnostic log on Windows: which files it writes, which it refuses and why, and that a
// refused file is left as it was.

#include "host/windows/windows_event_log.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "host/windows/device_paths.h"

namespace ospush7 {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are on disk, so a "\r\n" would not pass for the "\n" the
// tests expect. A path that cannot be opened gives an empty string.
std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held. The stream is a temporary, so the file is flushed and closed
// before the function returns and a log can then open it.
void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A folder of its own under the temporary folder, removed with all it holds.
class TempDir {
 public:
  TempDir() {
    wchar_t name[MAX_PATH];
    // With 0 as its number, the call picks an unused name and creates an empty file under it. That
    // file has to go before a folder can take the name.
    GetTempFileNameW(fs::temp_directory_path().c_str(), L"log", 0, name);
    fs::remove(name);
    path_ = name;
    fs::create_directory(path_);
  }
  ~TempDir() {
    // The overload with an error code does not throw, so a file that cannot be removed does not
    // end the test program from a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would remove the same folder a second time, or while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(WindowsEventLogTest, RefusesWhatIsNotTheUsersOwnLogAndLeavesItAsItWas) {
  struct Row {
    const char* name;
    // Makes what the log path names; returns the path.
    std::function<fs::path(const fs::path& dir)> make;
    std::string refusal;
  };
  // Two of the rows capture this by reference, so it is declared before them and outlives their
  // calls.
  const fs::path image_name = "OS.IMG";
  const std::vector<Row> rows = {
      {"a directory",
       [](const fs::path& dir) {
         fs::create_directory(dir / "logs");
         return dir / "logs";
       },
       "it is a directory"},
      {"the null device", [](const fs::path&) { return fs::path(L"NUL"); },
       "it is not a regular file"},
      {"a device name with an extension in a folder",
       [](const fs::path& dir) { return dir / L"nul.txt"; }, "it is not a regular file"},
      {"the device namespace",
       [](const fs::path&) { return fs::path(L"\\\\.\\OSPUSH7-NO-SUCH-DEVICE"); },
       "it is not a regular file"},
      {"the serial device by its name",
       [](const fs::path&) { return fs::path(L"\\\\.\\OSPUSH7-NO-SUCH-PORT"); },
       "it is the serial device of COM1"},
      {"the image", [&](const fs::path& dir) { return dir / image_name; }, "it is the image"},
      {"the image written another way",
       [&](const fs::path& dir) {
         // Turns a path such as C:\T\OS.IMG into C:/T/os.img: the same file to Windows, but a
         // different string, so comparing the text as written would miss it.
         std::wstring other = (dir / L"os.img").wstring();
         for (wchar_t& c : other) c = c == L'\\' ? L'/' : c;
         return fs::path(other);
       },
       "it is the image"},
      {"a file with another hard link",
       [](const fs::path& dir) {
         // Both names lead to one file, so a line appended through log.txt would also show up in
         // "other".
         Write(dir / "other", "kept\n");
         CreateHardLinkW((dir / "log.txt").c_str(), (dir / "other").c_str(), nullptr);
         return dir / "log.txt";
       },
       "it has another hard link"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TempDir temp;
    const fs::path& dir = temp.path();
    Write(dir / image_name, "image bytes");
    const fs::path path = row.make(dir);
    // The port's row names the second entry exactly and gets that entry's description as its
    // refusal. The row ending in DEVICE matches no entry and gets the general one.
    const std::vector<KeptApart> kept_apart = {
        {(dir / image_name).string(), "the image"},
        {"\\\\.\\OSPUSH7-NO-SUCH-PORT", "the serial device of COM1"},
        {"COM2", "the serial device of COM2"}};
    // Looked up before the log is constructed, because the constructor is what could create or
    // change the file. Only a regular file has contents to compare afterwards.
    const bool file_before = fs::is_regular_file(path);
    const std::string before = file_before ? Contents(path) : "";
    {
      WindowsEventLog log(path.wstring(), kept_apart);
      EXPECT_FALSE(log.IsOpen());
      EXPECT_EQ(log.Refusal(), row.refusal);
      // Recording into a refused log has to be harmless; the checks after this block would show a
      // line written to the image or to the refused file.
      log.Record("event");
    }
    EXPECT_EQ(Contents(dir / image_name), "image bytes");
    if (file_before) {
      EXPECT_EQ(Contents(path), before);
    }
  }
}

// Whether every entry of the file's access list names the user or the system itself.
bool OnlyUserAndSystemMayOpen(const fs::path& path) {
  // The access list points into the descriptor's memory block, so the descriptor is freed only
  // after the loop, and the list is not freed separately.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL acl = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  // Receives a TOKEN_USER followed by the SID it points to, so the user pointer below is good only
  // as long as this buffer. A SID takes at most 68 bytes, so 256 are enough.
  BYTE user_buffer[256];
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, user_buffer, sizeof user_buffer, &size);
  CloseHandle(token);
  const PSID user = reinterpret_cast<TOKEN_USER*>(user_buffer)->User.Sid;
  // A file without an access list is open to everyone, so a null list counts as a failure.
  bool only = acl != nullptr;
  for (DWORD i = 0; only && i < acl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(acl, i, reinterpret_cast<void**>(&ace))) only = false;
    if (ace == nullptr || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    // SidStart is merely the first part of the SID, which runs on past the end of the structure;
    // hence its address is taken, not its value.
    const PSID sid = &ace->SidStart;
    only = EqualSid(sid, user) || IsWellKnownSid(sid, WinLocalSystemSid);
  }
  LocalFree(descriptor);
  return only;
}

TEST(WindowsEventLogTest, CreatesANewLogForTheUserAloneAndAppendsToTheUsersOwn) {
  const TempDir temp;
  const fs::path& dir = temp.path();
  const std::vector<KeptApart> kept_apart = {{(dir / "OS.IMG").string(), "the image"}};
  const fs::path fresh = dir / "fresh.log";
  {
    WindowsEventLog log(fresh.wstring(), kept_apart);
    ASSERT_TRUE(log.IsOpen()) << log.Refusal();
    log.Record("first");
  }
  // Only the end is compared, since the log puts text of its own before the event.
  EXPECT_TRUE(Contents(fresh).ends_with(" first\n")) << Contents(fresh);
  EXPECT_TRUE(OnlyUserAndSystemMayOpen(fresh));

  // Made by this process before the log opens it, so it stands for a log left by an earlier run:
  // it has to be accepted and its old line kept.
  const fs::path own = dir / "own.log";
  Write(own, "earlier line\n");
  {
    WindowsEventLog log(own.wstring(), kept_apart);
    ASSERT_TRUE(log.IsOpen()) << log.Refusal();
    log.Record("second");
  }
  const std::string text = Contents(own);
  EXPECT_TRUE(text.starts_with("earlier line\n") && text.ends_with(" second\n")) << text;
}

TEST(DevicePathsTest, TellsDevicesByTheirNameAlone) {
  struct Row {
    const wchar_t* path;
    const wchar_t* device;
  };
  for (const Row& row : std::vector<Row>{{L"NUL", L"NUL"},
                                         {L"com1", L"COM1"},
                                         {L"C:\\logs\\Con.txt", L"CON"},
                                         {L"aux .log", L"AUX"},
                                         {L"LPT9:", L"LPT9"},
                                         {L"C:nul", L"NUL"},
                                         {L"CONOUT$", L"CONOUT$"},
                                         {L"\\\\.\\COM10", L"COM10"},
                                         {L"//./PhysicalDrive0", L"PHYSICALDRIVE0"},
                                         {L"\\\\?\\NUL", L"NUL"},
                                         {L"\\\\?\\C:\\logs\\a.log", L""},
                                         {L"\\\\?\\UNC\\server\\share\\a.log", L""},
                                         {L"COM10", L""},
                                         {L"COM0.log", L""},
                                         {L"C:\\nul\\a.log", L""},
                                         {L"console.log", L""},
                                         {L"a.log", L""}}) {
    // Narrows the path character by character for the message, which works because the rows hold
    // only ASCII.
    SCOPED_TRACE(testing::Message() << std::string(row.path, row.path + wcslen(row.path)));
    EXPECT_EQ(DeviceOfPath(row.path), row.device);
  }
}

}  // namespace
}  // namespace ospush7
