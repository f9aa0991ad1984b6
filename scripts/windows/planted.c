/* A DLL that a hostile user would plant: loaded into a process, it leaves a file named after
 * itself with ".loaded" added, beside itself. The Windows sign-up step puts copies of it where
 * korVadel must never load code from (the current folder, a folder on PATH, OpenSSL's compiled-in
 * folders) and fails if any such file appears. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t path[32768];
        const DWORD length = GetModuleFileNameW(self, path, 32768 - 8);
        if (length > 0 && length < 32768 - 8) {
            lstrcpyW(path + length, L".loaded");
            const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, NULL);
            if (file != INVALID_HANDLE_VALUE)
                CloseHandle(file);
        }
    }
    return TRUE;
}
