// Starts a program with a command line given byte for byte, as Windows
// passes it on (a shell would rebuild it from its words), and exits with
// the program's status.
//
// Usage: win_launch PROGRAM LINE-FILE [STDOUT]
//   LINE-FILE holds the command line in UTF-8, without a line end.
//   STDOUT, if given, is the standard output handle the program gets, as a
//   number ("0" for none); otherwise it gets the launcher's.
#include <windows.h>

#include <stdlib.h>

namespace {

wchar_t* widen(const char* s, int n)
{
    int len = MultiByteToWideChar(CP_UTF8, 0, s, n, nullptr, 0);
    wchar_t* w = static_cast<wchar_t*>(calloc(static_cast<size_t>(len) + 1, sizeof(wchar_t)));
    MultiByteToWideChar(CP_UTF8, 0, s, n, w, len);
    return w;
}

int fail(const char* what)
{
    DWORD done;
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    WriteFile(err, "win_launch: ", 12, &done, nullptr);
    WriteFile(err, what, static_cast<DWORD>(strlen(what)), &done, nullptr);
    WriteFile(err, "\r\n", 2, &done, nullptr);
    return 125;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
        return fail("usage: win_launch PROGRAM LINE-FILE [STDOUT]");
    HANDLE f = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return fail("cannot open the line file");
    static char line[65536];
    DWORD n = 0;
    ReadFile(f, line, sizeof line - 1, &n, nullptr);
    CloseHandle(f);

    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = argc == 4 ? reinterpret_cast<HANDLE>(strtoull(argv[3], nullptr, 0))
                              : GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi;
    wchar_t* program = widen(argv[1], -1);
    wchar_t* cmdline = widen(line, static_cast<int>(n));
    if (!CreateProcessW(program, cmdline, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return fail("cannot start the program");
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD status = 125;
    GetExitCodeProcess(pi.hProcess, &status);
    return static_cast<int>(status);
}
