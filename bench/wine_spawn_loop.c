/* A Windows program with no zobal code, for telling wine's own process
 * faults from zobal's: starts itself as a child RUNS times, one after the
 * other, each child with a pipe for its output that it writes one line to,
 * and counts the starts that failed, the children that did not end with 0
 * and the lines that did not arrive.
 *   wine_spawn_loop RUNS [job|plain [PROGRAM [ARGUMENT]]]
 * With "job", each child runs in a kill-on-close job that is closed as soon
 * as the child has ended, as zobal does; with "plain", no job is used. With
 * PROGRAM (a full path), the child is that program, with one argument, and
 * only its exit status is checked. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "child") == 0) {
    static const char line[] = "child\n";
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, sizeof line - 1, &written, NULL);
    return 0;
  }
  int runs = argc > 1 ? atoi(argv[1]) : 100;
  int use_job = argc > 2 && strcmp(argv[2], "job") == 0;
  wchar_t self[MAX_PATH];
  wchar_t command[2 * MAX_PATH + 16];
  const char *argument = argc > 4 ? argv[4] : "";
  if (argc > 3) {
    MultiByteToWideChar(CP_ACP, 0, argv[3], -1, self, MAX_PATH);
    swprintf(command, sizeof command / sizeof *command, L"\"%ls\" %hs", self, argument);
  } else {
    GetModuleFileNameW(NULL, self, MAX_PATH);
    swprintf(command, sizeof command / sizeof *command, L"\"%ls\" child", self);
  }
  int failed_start = 0, failed_exit = 0, lost_line = 0;
  for (int i = 0; i < runs; i++) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return 2;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {0};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION child;
    HANDLE job = NULL;
    if (use_job) {
      job = CreateJobObjectW(NULL, NULL);
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {0};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    if (!CreateProcessW(self, command, NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL,
                        &startup, &child)) {
      fprintf(stderr, "run %d: CreateProcessW failed: %lu\n", i, GetLastError());
      failed_start++;
      CloseHandle(write_end);
      CloseHandle(read_end);
      if (job) CloseHandle(job);
      continue;
    }
    if (job) AssignProcessToJobObject(job, child.hProcess);
    ResumeThread(child.hThread);
    CloseHandle(child.hThread);
    CloseHandle(write_end);
    char buffer[4096];
    DWORD got, total = 0;
    while (ReadFile(read_end, buffer + total, sizeof buffer - 1 - total, &got, NULL) && got > 0)
      if (argc <= 3) total += got;
    buffer[total] = 0;
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    /* The job goes right after the child has ended, while wine may still be
     * tearing it down. */
    if (job) CloseHandle(job);
    CloseHandle(child.hProcess);
    CloseHandle(read_end);
    if (code != 0) failed_exit++;
    if (argc <= 3 && strcmp(buffer, "child\n") != 0) lost_line++;
  }
  printf("%d runs%s: %d failed starts, %d failed exits, %d lost lines\n", runs,
         use_job ? " (kill-on-close job)" : "", failed_start, failed_exit, lost_line);
  return failed_start || failed_exit || lost_line ? 1 : 0;
}
