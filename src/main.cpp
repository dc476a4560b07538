/*
 * Starts the shell; run never returns, so main has no return.
 */
#include "src/lib/run.h"

int main() {
  kalvoren::run();
}
