// Child processes over CreateProcessW with anonymous pipes. The child's window is hidden (a
// console program gets no console window, a GUI program starts hidden), and only the three
// standard handles are inherited, so concurrent starts never leak each other's pipe ends.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <optional>

#include "platform/process.h"
#include "platform/win32/cmdline.h"
#include "platform/win32/syserror.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using win32::LastError;
using win32::Narrow;
using win32::Widen;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(o.Release()) {}
  Handle& operator=(Handle&& o) noexcept {
    Reset(o.Release());
    return *this;
  }
  ~Handle() { Reset(nullptr); }
  HANDLE get() const { return h_; }
  HANDLE* Out() {
    Reset(nullptr);
    return &h_;
  }
  HANDLE Release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void Reset(HANDLE h) {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

class PipeReader : public base::Reader {
 public:
  explicit PipeReader(Handle h) : h_(std::move(h)) {}
  base::Result<size_t> Read(char* buf, size_t size) override {
    if (size == 0) return size_t{0};
    const DWORD want = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(h_.get(), buf, want, &got, nullptr)) {
      const DWORD code = GetLastError();
      // The writer closed its end: the child ended or closed the stream.
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return base::kEndOfStream;
      return base::Error::Wrap("read pipe", win32::SystemError(code));
    }
    if (got == 0) return base::kEndOfStream;
    return static_cast<size_t>(got);
  }

 private:
  Handle h_;
};

class PipeWriter : public base::Writer {
 public:
  explicit PipeWriter(Handle h) : h_(std::move(h)) {}
  base::Error Write(std::string_view data) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (h_.get() == nullptr) return base::Error::New("write pipe: closed");
    while (!data.empty()) {
      const DWORD want = data.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(data.size());
      DWORD put = 0;
      if (!WriteFile(h_.get(), data.data(), want, &put, nullptr)) return LastError("write pipe");
      data.remove_prefix(put);
    }
    return {};
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    h_.Reset(nullptr);
  }

 private:
  std::mutex mu_;
  Handle h_;
};

class Win32Process : public Process {
 public:
  Win32Process(Handle process, DWORD pid, Handle in, Handle out, Handle err)
      : process_(std::move(process)), pid_(pid), started_(std::chrono::steady_clock::now()) {
    if (in.get() != nullptr) stdin_ = std::make_unique<PipeWriter>(std::move(in));
    if (out.get() != nullptr) stdout_ = std::make_unique<PipeReader>(std::move(out));
    if (err.get() != nullptr) stderr_ = std::make_unique<PipeReader>(std::move(err));
  }
  ~Win32Process() override {
    KillOrWarn(*this);
    Wait();
  }

  base::Writer* Stdin() override { return stdin_.get(); }
  base::Reader* Stdout() override { return stdout_.get(); }
  base::Reader* Stderr() override { return stderr_.get(); }
  void CloseStdin() override {
    if (stdin_) stdin_->Close();
  }

  base::Error Kill() override {
    std::lock_guard<std::mutex> lock(mu_);
    // The handle stays open until destruction, so the id can't have passed to another process.
    if (WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return {};
    if (!TerminateProcess(process_.get(), kKilledExitCode)) {
      const DWORD code = GetLastError();
      // Access is denied when the process is already on its way out.
      if (WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return {};
      return base::Error::Wrap("kill", win32::SystemError(code));
    }
    killed_ = true;
    return {};
  }

  ExitStatus Wait() override {
    WaitForSingleObject(process_.get(), INFINITE);
    std::lock_guard<std::mutex> lock(mu_);
    if (!waited_) {
      waited_ = true;
      ended_ = std::chrono::steady_clock::now();
      DWORD code = 0;
      GetExitCodeProcess(process_.get(), &code);
      // Windows has no signals: a child we terminated reads as killed, like SIGKILL elsewhere.
      status_.exited = !killed_;
      status_.code = static_cast<int>(code);
      status_.signal = killed_ ? 9 : 0;
    }
    return status_;
  }

  int Pid() const override { return static_cast<int>(pid_); }

  std::chrono::steady_clock::duration RunTime() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return (waited_ ? ended_ : std::chrono::steady_clock::now()) - started_;
  }

 private:
  static constexpr UINT kKilledExitCode = 1;

  Handle process_;
  const DWORD pid_;
  const std::chrono::steady_clock::time_point started_;
  std::unique_ptr<PipeWriter> stdin_;
  std::unique_ptr<PipeReader> stdout_;
  std::unique_ptr<PipeReader> stderr_;

  mutable std::mutex mu_;
  bool killed_ = false;
  bool waited_ = false;
  std::chrono::steady_clock::time_point ended_;
  ExitStatus status_;
};

std::wstring Upper(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// The inherited environment with the extra entries added or replacing (names compare without
// case, as Windows does), sorted as CreateProcessW expects, as one double-zero-ended block.
std::wstring EnvironmentBlock(const std::vector<std::string>& extra) {
  std::vector<std::wstring> entries;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* p = env; *p != L'\0'; p += wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(env);
  }
  auto name_of = [](const std::wstring& e) {
    // Entries such as "=C:=C:\dir" keep their leading '=' in the name.
    const size_t eq = e.find(L'=', 1);
    return Upper(e.substr(0, eq));
  };
  for (const std::string& x : extra) {
    std::wstring w = Widen(x);
    const std::wstring name = name_of(w);
    std::erase_if(entries, [&](const std::wstring& e) { return name_of(e) == name; });
    entries.push_back(std::move(w));
  }
  std::stable_sort(
      entries.begin(), entries.end(),
      [&](const std::wstring& a, const std::wstring& b) { return name_of(a) < name_of(b); });
  std::wstring block;
  for (const std::wstring& e : entries) {
    block += e;
    block += L'\0';
  }
  block += L'\0';
  if (entries.empty()) block += L'\0';
  return block;
}

// The child's end of one standard stream, inheritable; the parent's end (if a pipe) is not.
base::Error ChildEnd(int stream, Stdio mode, Handle* child, Handle* parent) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  switch (mode) {
    case Stdio::kPipe: {
      Handle read_end, write_end;
      if (!CreatePipe(read_end.Out(), write_end.Out(), &sa, 0)) return LastError("create pipe");
      Handle& ours = stream == 0 ? write_end : read_end;
      SetHandleInformation(ours.get(), HANDLE_FLAG_INHERIT, 0);
      *parent = std::move(ours);
      *child = std::move(stream == 0 ? read_end : write_end);
      return {};
    }
    case Stdio::kInherit: {
      const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
      HANDLE h = GetStdHandle(which[stream]);
      HANDLE dup = nullptr;
      if (h != nullptr && h != INVALID_HANDLE_VALUE &&
          DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, TRUE,
                          DUPLICATE_SAME_ACCESS)) {
        child->Reset(dup);
        return {};
      }
      // No such stream here: the child gets the null device, as for kDiscard.
      [[fallthrough]];
    }
    case Stdio::kDiscard: {
      HANDLE h = CreateFileW(L"NUL", stream == 0 ? GENERIC_READ : GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) return LastError("open NUL");
      child->Reset(h);
      return {};
    }
  }
  return {};
}

}  // namespace

base::Result<std::unique_ptr<Process>> Process::Start(const ProcessOptions& o) {
  Handle child[3], parent[3];
  const Stdio modes[3] = {o.stdin_mode, o.stdout_mode, o.stderr_mode};
  for (int i = 0; i < 3; ++i) {
    if (base::Error err = ChildEnd(i, modes[i], &child[i], &parent[i])) return err;
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = child[0].get();
  si.StartupInfo.hStdOutput = child[1].get();
  si.StartupInfo.hStdError = child[2].get();

  // Inherit exactly the three handles above.
  HANDLE inherit[3] = {child[0].get(), child[1].get(), child[2].get()};
  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::string attr_buf(attr_size, '\0');
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  bool have_attrs = false;
  if (attr_size > 0 && InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) {
    have_attrs = true;
    if (UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                  sizeof inherit, nullptr, nullptr)) {
      si.lpAttributeList = attrs;
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
  }

  const std::wstring program = Widen(o.program);
  std::vector<std::wstring> args;
  for (const std::string& a : o.args) args.push_back(Widen(a));
  std::wstring cmd = win32::CommandLine(program, args);
  std::wstring env = EnvironmentBlock(o.env);

  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags,
                                 env.data(), nullptr, &si.StartupInfo, &pi);
  const DWORD code = ok ? 0 : GetLastError();
  if (have_attrs) DeleteProcThreadAttributeList(attrs);
  if (!ok) return base::Error::Wrap("start " + o.program, win32::SystemError(code));
  CloseHandle(pi.hThread);
  std::unique_ptr<Process> p =
      std::make_unique<Win32Process>(Handle(pi.hProcess), pi.dwProcessId, std::move(parent[0]),
                                     std::move(parent[1]), std::move(parent[2]));
  return p;
}

namespace {

bool IsFile(const std::wstring& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::wstring> PathExtensions() {
  std::vector<std::wstring> exts;
  wchar_t buf[1024];
  const DWORD n = GetEnvironmentVariableW(L"PATHEXT", buf, 1024);
  std::wstring list = (n > 0 && n < 1024) ? std::wstring(buf, n) : L".COM;.EXE;.BAT;.CMD";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring e = list.substr(start, end - start);
    if (!e.empty()) {
      if (e[0] != L'.') e = L"." + e;
      exts.push_back(Lower(e));  // "ffmpeg" is found as "ffmpeg.exe"
    }
    start = end + 1;
  }
  return exts;
}

// The path itself when its extension is executable, else the first path + extension that
// names a file.
std::optional<std::wstring> FindExecutable(const std::wstring& path,
                                           const std::vector<std::wstring>& exts) {
  const size_t dot = path.find_last_of(L'.');
  const size_t sep = path.find_last_of(L"\\/");
  if (dot != std::wstring::npos && (sep == std::wstring::npos || dot > sep)) {
    const std::wstring ext = Lower(path.substr(dot));
    if (std::find(exts.begin(), exts.end(), ext) != exts.end() && IsFile(path)) return path;
  }
  for (const std::wstring& e : exts) {
    if (IsFile(path + e)) return path + e;
  }
  return std::nullopt;
}

}  // namespace

base::Result<std::string> LookPath(const std::string& name) {
  const std::vector<std::wstring> exts = PathExtensions();
  const std::wstring wname = Widen(name);
  if (wname.find_first_of(L"\\/:") != std::wstring::npos) {
    if (auto found = FindExecutable(wname, exts)) return Narrow(*found);
    return base::Error::New("exec: " + name + ": executable file not found");
  }
  // The current folder is not searched implicitly: a program dropped next to the working
  // directory must not shadow the one on the search path.
  std::wstring path;
  const DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (n > 0) {
    path.resize(n);
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), n));
  }
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') {
      dir = dir.substr(1, dir.size() - 2);
    }
    if (dir.empty()) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    if (auto found = FindExecutable(dir + wname, exts)) return Narrow(*found);
  }
  return base::Error::New("exec: \"" + name + "\": executable file not found in %PATH%");
}

}  // namespace platform
