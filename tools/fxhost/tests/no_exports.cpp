// A library that loads but is no effect plug-in: it lacks the three exports.
#if defined(_WIN32)
#define NO_EXPORTS_API __declspec(dllexport)
#else
#define NO_EXPORTS_API __attribute__((visibility("default")))
#endif

extern "C" NO_EXPORTS_API int NotAnEffect(void) { return 42; }
