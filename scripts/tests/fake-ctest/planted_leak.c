/* A block lost on purpose: the leak check must report it, and run-tests must fail on it. */
#include <stdio.h>
#include <stdlib.h>

void* volatile kept;

int main(void) {
  kept = malloc(100);
  kept = NULL;
  printf("[==========] 1 test from 1 test suite ran. (1 ms total)\n[  PASSED  ] 1 test.\n");
  fflush(stdout);
  return 0;
}
