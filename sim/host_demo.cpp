// A small host: loads zuvodizuvido.so the way the phone's service does and
// reports what it exports. Replaced by the simulator as the library grows.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : "./zuvodizuvido.so";
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        fprintf(stderr, "host_demo: cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    printf("host_demo: loaded %s\n", path);
    const char* names[] = {"CreateGameScheduler", "targetLoad",       "perfLockResource", "memoryParamResource",
                           "cpuMaxFreqLimit",     "threadName",       "unlimitFrequency", "taskSchedAttr",
                           "GameSchedInstallSysCallTable"};
    for (const char* n : names) {
        printf("  %-30s %s\n", n, dlsym(handle, n) != nullptr ? "exported" : "not yet built");
    }
    dlclose(handle);
    return 0;
}
