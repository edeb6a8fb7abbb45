/*
 * Program entry point: calls qhost::close_inspector_doors, then hands control to quillory::run.
 */
#include "host/host.h"
#include "lib/run.h"

int main() {
  qhost::close_inspector_doors();
  // Whatever run returns is ignored; main then implicitly returns 0.
  quillory::run();
}
