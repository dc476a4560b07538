// An engine module that loads but has no engine entry.
extern "C" __attribute__((visibility("default"))) int kalvoren_e2e_engine_value() {
  return 2;
}
