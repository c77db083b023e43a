/* The first and only process of the emulated PowerMac's initramfs: it runs
 * keelwardctl against the kernel's NVRAM driver and checks what each run did to
 * /dev/nvram, printing every step on the serial console, which
 * scripts/test-powermac.sh reads. The script names the step to run on the console:
 *
 *   first   the firmware's mode read; refused runs leave the NVRAM as it was; a
 *           good write changes the security variables only and asks the driver to
 *           commit; then the machine restarts (the firmware checks the result)
 *   second  after the restart: the mode written is read back, and a later write works
 *   mac99   on a NewWorld machine: keelwardctl refuses the store and writes nothing
 *
 * Lines beginning "CHECK ok" and "CHECK FAILED" are the verdicts; the last line of
 * a step is "keelward-init: step <name> done, <n> failed". Built static, it needs
 * nothing else in the initramfs but keelwardctl. */
#define _GNU_SOURCE
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define NVRAM_DEVICE "/dev/nvram"
#define KEELWARDCTL "/bin/keelwardctl"
#define NVRAM_MAX (64 * 1024)
/* klogctl: read the kernel's new log lines and clear them (SYSLOG_ACTION_READ_CLEAR). */
#define KLOG_READ_CLEAR 4

static int failures;

static void check(int ok, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    printf("CHECK %s: ", ok ? "ok" : "FAILED");
    vprintf(format, arguments);
    printf("\n");
    fflush(stdout);
    va_end(arguments);
    if (!ok) ++failures;
}

static void say(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    printf("keelward-init: ");
    vprintf(format, arguments);
    printf("\n");
    fflush(stdout);
    va_end(arguments);
}

/* The whole of a small file or device; its length, or -1. */
static long read_all(const char* path, unsigned char* buffer, long capacity) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    long length = 0;
    for (;;) {
        ssize_t got = read(fd, buffer + length, (size_t)(capacity - length));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            close(fd);
            return got < 0 ? -1 : length;
        }
        length += got;
        if (length == capacity) break;
    }
    close(fd);
    return length;
}

/* A device-tree property as text (it ends in a NUL there), or "" when absent. */
static const char* property_text(const char* path) {
    static char text[256];
    long length = read_all(path, (unsigned char*)text, (long)sizeof text - 1);
    if (length < 0) length = 0;
    text[length] = '\0';
    return text;
}

/* What the test kernel logged of keelwardctl's use of the driver since the last
 * call: each write's range and each IOC_NVRAM_SYNC request (scripts/powermac/nvram-log.patch). */
struct driver_use {
    int writes, syncs;
    long lowest, end; /* the span of the bytes written */
};

static struct driver_use kernel_news(void) {
    static char log[256 * 1024];
    struct driver_use use = {0, 0, -1, -1};
    int length = klogctl(KLOG_READ_CLEAR, log, (int)sizeof log - 1);
    if (length < 0) length = 0;
    log[length] = '\0';
    for (char* line = strtok(log, "\n"); line != NULL; line = strtok(NULL, "\n")) {
        if (strcasestr(line, "nvram") != NULL) printf("  kernel: %s\n", line);
        unsigned long count;
        long long at;
        const char* write = strstr(line, "nvram: write of ");
        if (write != NULL && strstr(line, " by keelwardctl") != NULL &&
            sscanf(write, "nvram: write of %lu bytes at %lld", &count, &at) == 2) {
            ++use.writes;
            if (use.lowest < 0 || at < use.lowest) use.lowest = (long)at;
            if ((long)(at + (long long)count) > use.end) use.end = (long)(at + (long long)count);
        }
        if (strstr(line, "nvram: sync requested by keelwardctl") != NULL) ++use.syncs;
    }
    fflush(stdout);
    return use;
}

struct run {
    int status;        /* the exit status, or -1 when it did not exit */
    char printed[256]; /* its standard output */
};

/* Runs keelwardctl with the given arguments and nothing in its environment but
 * PATH and HOME (and the password's descriptor when password is given), as the
 * given user; its standard error goes to the console. */
static struct run keelwardctl(uid_t user, const char* password, const char* const* arguments) {
    struct run result = {-1, ""};
    int out[2], secret[2] = {-1, -1};
    /* Close-on-exec, so that the program holds no write end of its own input. */
    if (pipe2(out, O_CLOEXEC) != 0 || (password != NULL && pipe2(secret, O_CLOEXEC) != 0)) return result;
    printf("  $ keelwardctl");
    for (int i = 0; arguments[i] != NULL; ++i) printf(" %s", arguments[i]);
    if (password != NULL) printf("   (password on descriptor 3)");
    if (user != 0) printf("   (as uid %u)", (unsigned)user);
    printf("\n");
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        if (password != NULL) dup2(secret[0], 3);
        if (user != 0 && (setgid(user) != 0 || setuid(user) != 0)) _exit(127);
        char* argv[16] = {(char*)"keelwardctl"};
        for (int i = 0; arguments[i] != NULL && i < 14; ++i) argv[i + 1] = (char*)arguments[i];
        char* environment[] = {(char*)"PATH=/bin", (char*)(user == 0 ? "HOME=/root" : "HOME=/home/nobody"),
                               (char*)(password != NULL ? "KEELWARD_PASSWORD_FD=3" : NULL), NULL};
        execve(KEELWARDCTL, argv, environment);
        _exit(127);
    }
    close(out[1]);
    if (password != NULL) {
        close(secret[0]);
        if (write(secret[1], password, strlen(password)) < 0) perror("password");
        close(secret[1]);
    }
    size_t length = 0;
    ssize_t got;
    while ((got = read(out[0], result.printed + length, sizeof result.printed - 1 - length)) > 0) length += (size_t)got;
    result.printed[length] = '\0';
    close(out[0]);
    int wait_status;
    if (waitpid(child, &wait_status, 0) == child && WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    printf("    exit status %d, printed \"%s\"\n", result.status, result.printed);
    fflush(stdout);
    return result;
}

#define ARGS(...) ((const char* const[]){__VA_ARGS__, NULL})

static unsigned char before[NVRAM_MAX], after[NVRAM_MAX];

static long snapshot(unsigned char* image) {
    long length = read_all(NVRAM_DEVICE, image, NVRAM_MAX);
    if (length <= 0) say("cannot read " NVRAM_DEVICE ": %s", strerror(errno));
    return length;
}

/* A CHRP partition: 16-byte header (signature, checksum, length in 16-byte blocks,
 * a 12-byte name), then its body. */
struct partition {
    long start, length;
    char name[13];
};

/* The firmware's variables: the first partition of the system signature (0x70),
 * whatever its name ("common" or "system"). With show, every partition is listed. */
static int find_variables(const unsigned char* image, long size, struct partition* found, int show) {
    int have = 0;
    for (long at = 0; at + 16 <= size;) {
        long blocks = (image[at + 2] << 8) | image[at + 3];
        if (blocks == 0) break;
        struct partition part = {at, blocks * 16, ""};
        memcpy(part.name, image + at + 4, 12);
        part.name[12] = '\0';
        if (show) printf("  partition 0x%02x \"%s\" at %ld, %ld bytes\n", image[at], part.name, at, part.length);
        if (!have && image[at] == 0x70 && at + part.length <= size) {
            *found = part;
            have = 1;
        }
        at += part.length;
    }
    fflush(stdout);
    return have;
}

/* The value of "name=value" in the partition's body, or NULL. */
static const char* variable(const unsigned char* image, const struct partition* part, const char* name) {
    static char value[128];
    size_t name_length = strlen(name);
    for (long at = part->start + 16; at < part->start + part->length && image[at] != 0;) {
        const char* entry = (const char*)image + at;
        size_t length = strnlen(entry, (size_t)(part->start + part->length - at));
        if (length > name_length && memcmp(entry, name, name_length) == 0 && entry[name_length] == '=') {
            snprintf(value, sizeof value, "%.*s", (int)(length - name_length - 1), entry + name_length + 1);
            return value;
        }
        at += (long)length + 1;
    }
    return NULL;
}

static int is_security_entry(const char* entry) { return strncmp(entry, "security-", 9) == 0; }

/* Checks that a write changed the security variables of the firmware's
 * partition of variables and nothing else: every byte outside that partition and its header
 * except the checksum byte, and every other variable, in the same order. */
static void check_only_security_variables_changed(long size) {
    struct partition part;
    if (!find_variables(before, size, &part, 0)) {
        check(0, "the NVRAM has a partition of variables");
        return;
    }
    long outside = 0;
    for (long i = 0; i < size; ++i) {
        int in_body = i >= part.start + 16 && i < part.start + part.length;
        if (!in_body && i != part.start + 1 && before[i] != after[i]) ++outside;
    }
    check(outside == 0, "bytes outside the variables of \"%s\" (at %ld, %ld bytes) unchanged: %ld differ", part.name,
          part.start, part.length, outside);
    /* The other variables, in order. */
    const unsigned char* images[2] = {before, after};
    char others[2][4096];
    for (int k = 0; k < 2; ++k) {
        size_t used = 0;
        for (long at = part.start + 16; at < part.start + part.length && images[k][at] != 0;) {
            const char* entry = (const char*)images[k] + at;
            size_t length = strnlen(entry, (size_t)(part.start + part.length - at));
            if (!is_security_entry(entry) && used + length + 1 < sizeof others[k]) {
                memcpy(others[k] + used, entry, length + 1);
                used += length + 1;
            }
            at += (long)length + 1;
        }
        others[k][used] = '\0';
        if (k == 1)
            check(memcmp(others[0], others[1], used + 1) == 0, "the other variables of \"%s\" unchanged", part.name);
    }
}

static void check_unchanged(const char* what, long size) {
    long now = snapshot(after);
    long differ = 0;
    for (long i = 0; i < size && i < now; ++i) differ += before[i] != after[i];
    check(now == size && differ == 0, "%s: " NVRAM_DEVICE " byte-identical (%ld bytes differ)", what, differ);
}

static void check_no_scratch_image(void) {
    struct stat info;
    int absent = stat("/root/.local/state/keelward/nvram", &info) != 0 &&
                 stat("/home/nobody/.local/state/keelward/nvram", &info) != 0 &&
                 stat("/.local/state/keelward/nvram", &info) != 0;
    check(absent, "no scratch image was created under a home folder");
}

/* Refused runs: each must fail and leave the NVRAM and the kernel's sync count as they were. */
static void check_refusals(long size) {
    struct {
        const char* what;
        uid_t user;
        const char* const* arguments;
    } refusals[] = {
        {"a one-character password", 0, ARGS("-passx", "-modefull")},
        {"a password with ]", 0, ARGS("-passab]cdef", "-modefull")},
        {"an unknown mode", 0, ARGS("-passSecret12", "-modeFull")},
        {"an unprivileged user", 65534, ARGS("-passSecret12", "-modefull")},
    };
    for (size_t i = 0; i < sizeof refusals / sizeof refusals[0]; ++i) {
        kernel_news();
        struct run run = keelwardctl(refusals[i].user, NULL, refusals[i].arguments);
        check(run.status > 0, "%s is refused (exit status %d)", refusals[i].what, run.status);
        check_unchanged(refusals[i].what, size);
        struct driver_use use = kernel_news();
        check(use.writes == 0 && use.syncs == 0, "%s: the driver saw %d writes and %d commit requests",
              refusals[i].what, use.writes, use.syncs);
    }
}

/* A write that must succeed: the mode lands in the firmware's variables, only
 * those bytes change, the driver is asked to commit, no scratch image appears. */
static void check_good_write(const char* password, const char* const* arguments, const char* mode, long size) {
    snapshot(before);
    kernel_news();
    struct run run = keelwardctl(0, password, arguments);
    check(run.status == 0 && strcmp(run.printed, mode) == 0, "the write succeeds and prints %s", mode);
    struct driver_use use = kernel_news();
    check(use.syncs == 1, "the driver received IOC_NVRAM_SYNC once (%d requests)", use.syncs);
    long length = snapshot(after);
    check(length == size, "%s still holds %ld bytes", NVRAM_DEVICE, size);
    struct partition part;
    int found = find_variables(after, size, &part, 0);
    const char* stored = found ? variable(after, &part, "security-mode") : NULL;
    check(stored != NULL && strcmp(stored, mode) == 0, "security-mode=%s in the NVRAM's \"%s\" partition",
          stored ? stored : "(absent)", found ? part.name : "(none)");
    /* The header's checksum byte is the first the write may touch. */
    check(found && use.writes > 0 && use.lowest >= part.start + 1 && use.end <= part.start + part.length,
          "the driver was written inside \"%s\" (%ld-%ld) only: %d writes, bytes %ld-%ld", found ? part.name : "(none)",
          found ? part.start + 1 : -1, found ? part.start + part.length : -1, use.writes, use.lowest, use.end);
    check_only_security_variables_changed(size);
    check_no_scratch_image();
}

/* Lists what the device tree's boot ROM node holds (security-modes among it), or says
 * that there is none. */
static void show_boot_rom(void) {
    DIR* root = opendir("/proc/device-tree");
    struct dirent* node;
    int nodes = 0;
    while (root != NULL && (node = readdir(root)) != NULL) {
        if (strncmp(node->d_name, "rom", 3) != 0) continue;
        char path[512];
        snprintf(path, sizeof path, "/proc/device-tree/%s", node->d_name);
        DIR* rom = opendir(path);
        struct dirent* child;
        while (rom != NULL && (child = readdir(rom)) != NULL) {
            if (strncmp(child->d_name, "boot-rom", 8) != 0) continue;
            ++nodes;
            char folder[768];
            snprintf(folder, sizeof folder, "%s/%s", path, child->d_name);
            DIR* properties = opendir(folder);
            struct dirent* property;
            say("boot ROM node %s:", folder);
            while (properties != NULL && (property = readdir(properties)) != NULL) {
                if (property->d_name[0] == '.') continue;
                char file[1024];
                unsigned char value[64];
                snprintf(file, sizeof file, "%s/%s", folder, property->d_name);
                long length = read_all(file, value, sizeof value);
                printf("  %-20s", property->d_name);
                int text = length > 0 && value[length - 1] == 0;
                for (long i = 0; text && i < length - 1; ++i) text = isprint(value[i]) || value[i] == 0;
                for (long i = 0; i < length; ++i) {
                    if (text)
                        putchar(value[i] ? value[i] : '|');
                    else
                        printf(" %02x", value[i]);
                }
                printf("\n");
            }
            if (properties != NULL) closedir(properties);
        }
        if (rom != NULL) closedir(rom);
    }
    if (root != NULL) closedir(root);
    if (nodes == 0) say("no boot ROM node: /proc/device-tree/rom*/boot-rom* does not exist");
    fflush(stdout);
}

/* With no setting at all, keelwardctl's store on this machine is the firmware's. */
static void check_status_names_the_firmware(void) {
    struct run run = keelwardctl(0, NULL, ARGS("--status"));
    check(run.status == 0 && strstr(run.printed, "store=" NVRAM_DEVICE "\n") != NULL, "--status names " NVRAM_DEVICE);
}

static void step_first(void) {
    show_boot_rom();
    kernel_news();
    long size = snapshot(before);
    check(size > 0, NVRAM_DEVICE " holds %ld bytes", size);
    if (size <= 0) return;
    const char* firmware = property_text("/proc/device-tree/options/security-mode");
    say("/proc/device-tree/options/security-mode: \"%s\"", firmware);
    struct partition part;
    find_variables(before, size, &part, 1);
    check_status_names_the_firmware();
    struct run run = keelwardctl(0, NULL, ARGS(NULL));
    /* A firmware that holds no mode yet has none to read: keelwardctl prints "bad". */
    check(run.status == 0 && strcmp(run.printed, firmware[0] ? firmware : "bad") == 0,
          "keelwardctl reads the firmware's mode");
    check_refusals(size);
    check_good_write(NULL, ARGS("-passSecret12", "-modecommand"), "command", size);
    run = keelwardctl(0, NULL, ARGS(NULL));
    check(run.status == 0 && strcmp(run.printed, "command") == 0, "keelwardctl reads command back");
}

static void step_second(void) {
    long size = snapshot(before);
    const char* firmware = property_text("/proc/device-tree/options/security-mode");
    check(strcmp(firmware, "command") == 0, "after the restart /proc/device-tree/options/security-mode is \"%s\"",
          firmware);
    check_status_names_the_firmware();
    struct run run = keelwardctl(0, NULL, ARGS(NULL));
    check(run.status == 0 && strcmp(run.printed, "command") == 0, "keelwardctl reads command after the restart");
    check_refusals(size);
    check_good_write("Another99\n", ARGS("-modefull"), "full", size);
}

static void step_mac99(void) {
    show_boot_rom();
    kernel_news();
    long size = snapshot(before);
    check(size > 0, NVRAM_DEVICE " holds %ld bytes", size);
    if (size <= 0) return;
    kernel_news();
    keelwardctl(0, NULL, ARGS("--status"));
    struct run run = keelwardctl(0, NULL, ARGS("-passSecret12", "-modecommand"));
    check(run.status > 0, "the write is refused (exit status %d)", run.status);
    check_unchanged("the refused write", size);
    struct driver_use use = kernel_news();
    check(use.writes == 0 && use.syncs == 0, "the driver saw %d writes and %d commit requests", use.writes, use.syncs);
    check_no_scratch_image();
}

int main(void) {
    mount("proc", "/proc", "proc", 0, NULL);
    mount("sysfs", "/sys", "sysfs", 0, NULL);
    mount("devtmpfs", "/dev", "devtmpfs", 0, NULL);
    int console = open("/dev/console", O_RDWR);
    if (console >= 0) {
        dup2(console, 0);
        dup2(console, 1);
        dup2(console, 2);
        if (console > 2) close(console);
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    mkdir("/root", 0700);
    mkdir("/home", 0755);
    mkdir("/home/nobody", 0755);
    if (chown("/home/nobody", 65534, 65534) != 0) perror("chown");

    char step[32] = "";
    say("ready, which step?");
    if (fgets(step, sizeof step, stdin) == NULL) step[0] = '\0';
    step[strcspn(step, "\r\n")] = '\0';
    if (strcmp(step, "first") == 0)
        step_first();
    else if (strcmp(step, "second") == 0)
        step_second();
    else if (strcmp(step, "mac99") == 0)
        step_mac99();
    else
        check(0, "a known step (got \"%s\")", step);
    say("step %s done, %d failed", step, failures);
    sync();
    if (strcmp(step, "first") == 0) {
        say("restarting");
        reboot(RB_AUTOBOOT);
    }
    reboot(RB_POWER_OFF);
    for (;;) pause();
}
