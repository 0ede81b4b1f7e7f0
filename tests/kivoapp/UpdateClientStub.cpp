// Stand-in for the update client tolva.exe: appends its command line to tolva.log in its current
// folder; when the file tolva-dialog exists there, shows a standard dialog box after half a second
// (when the file tolva-wait exists, it first waits up to a minute for tolva-dialog to appear);
// when the file tolva-stay exists there, runs until it is ended from outside (at most a minute).
#include <windows.h>

#include <cstdio>
#include <cwchar>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (FILE* f = _wfopen(L"tolva.log", L"ab")) {
    std::fwprintf(f, L"%ls\n", ::GetCommandLineW());
    std::fclose(f);
  }
  auto exists = [](const wchar_t* name) { return ::GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES; };
  if (exists(L"tolva-wait"))
    for (int i = 0; i < 600 && !exists(L"tolva-dialog"); ++i) ::Sleep(100);
  if (exists(L"tolva-dialog")) {
    ::Sleep(500);
    ::MessageBoxW(nullptr, L"update", L"tolva", MB_OK);
    return 0;
  }
  if (exists(L"tolva-stay")) {
    ::Sleep(60000);
    return 0;
  }
  ::Sleep(1500);
  return 0;
}
