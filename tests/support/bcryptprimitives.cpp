// A stand-in for Windows' bcryptprimitives.dll, which wine 8 lacks: from
// Go 1.22 on, the Go runtime takes its random bytes from ProcessPrng and
// will not start without it. The end-to-end test under wine puts it into
// its own prefix's system32; here it draws on RtlGenRandom (advapi32).
#include <windows.h>

// RtlGenRandom's exported name; ntsecapi.h, which declares it, needs more
// of the Windows headers than this file.
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

extern "C" __declspec(dllexport) BOOL WINAPI
    ProcessPrng(PBYTE data, SIZE_T length) {
  // RtlGenRandom takes a ULONG length: larger requests go in pieces.
  constexpr SIZE_T piece = SIZE_T{1} << 30;
  while (length > 0) {
    const SIZE_T count = length < piece ? length : piece;
    if (SystemFunction036(data, static_cast<ULONG>(count)) == FALSE) {
      return FALSE;
    }
    data += count;
    length -= count;
  }
  return TRUE;
}
