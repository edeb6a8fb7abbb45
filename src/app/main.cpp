/*
 * Prepares the host process, then hands control to run.
 */
#include "host.h"
#include "run.h"

int main() {
  qhost::prepare_process();
  quillory::run();
}
