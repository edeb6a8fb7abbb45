#include "host.h"
#include "run.h"

int main() {
  qhost::close_inspector_doors();
  quillory::run();
}
