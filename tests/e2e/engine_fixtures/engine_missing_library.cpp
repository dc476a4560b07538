// An engine module that cannot be loaded: it needs a library that is not
// there (libkalvoren_e2e_absent.so, built but not copied beside it).
extern "C" int kalvoren_e2e_absent_value();

extern "C" __attribute__((visibility("default"))) int kalvoren_e2e_engine_value() {
  return kalvoren_e2e_absent_value();
}
