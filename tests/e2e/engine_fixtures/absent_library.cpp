// A library that the engine fixture below needs and that is never installed
// beside it.
extern "C" __attribute__((visibility("default"))) int kalvoren_e2e_absent_value() {
  return 1;
}
