/* Stands in for an update package: writes "ran <argv[0]> <session leader 0|1>" to the file
   named by LY_UPDATE_MARKER. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* marker = getenv("LY_UPDATE_MARKER");
  if (!marker || argc < 1) return 1;
  FILE* f = fopen(marker, "w");
  if (!f) return 1;
  fprintf(f, "ran %s %d", argv[0], getsid(0) == getpid() ? 1 : 0);
  fclose(f);
  return 0;
}
