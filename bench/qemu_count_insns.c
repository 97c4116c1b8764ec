/* A user-mode emulator plugin that counts the guest instructions executed by
 * the whole process and writes the total to the file named by its argument:
 *
 *   qemu-arm -plugin ./libqemu_count_insns.so,out=COUNT.txt PROGRAM ARGS...
 *
 * Every translated block adds its instruction count to one 64-bit counter
 * when it runs (an inline add, no call), so the emulation stays fast. Used by
 * bench/count_instructions_arm.sh, which runs a driver twice with different
 * numbers of blocks and divides the difference.
 *
 * With a second argument, profile=PROFILE.txt, every translated block also
 * counts its own executions, and at exit the plugin writes one line per block
 * start address: "FILE OFFSET INSTRUCTIONS", the mapped file the code came
 * from (found through the host address of the block's first instruction in
 * /proc/self/maps, so shared libraries loaded by the guest are named too),
 * the offset of the block in that file and the instructions it executed.
 *
 * The emulator's plugin interface is a plain C ABI (interface version 1 in the
 * 7.x series); the few declarations needed are written out below, since the
 * distribution ships no header for it. */
#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
typedef struct qemu_info_t qemu_info_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };

size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id,
                                           void (*cb)(qemu_plugin_id_t, struct qemu_plugin_tb*));
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, enum qemu_plugin_op op,
                                              void* ptr, uint64_t imm);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, void (*cb)(qemu_plugin_id_t, void*),
                                    void* userdata);
void qemu_plugin_outs(const char* string);
struct qemu_plugin_insn* qemu_plugin_tb_get_insn(const struct qemu_plugin_tb* tb, size_t idx);
void* qemu_plugin_insn_haddr(const struct qemu_plugin_insn* insn);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

static uint64_t executed;
static char outPath[4096];
static char profilePath[4096];

/* One translated block of the profile: where it starts, its length and how
 * often it ran. Kept in chunks that are never freed (the process ends). */
struct Block {
    uintptr_t host;
    uint64_t insns;
    uint64_t runs;
};
enum { kChunk = 4096 };
struct Chunk {
    struct Chunk* next;
    size_t used;
    struct Block blocks[kChunk];
};
static struct Chunk* chunks;

static void onTranslate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
    (void)id;
    const size_t n = qemu_plugin_tb_n_insns(tb);
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed, n);
    if (profilePath[0] == '\0' || n == 0) return;
    if (chunks == NULL || chunks->used == kChunk) {
        struct Chunk* c = calloc(1, sizeof *c);
        if (c == NULL) return;
        c->next = chunks;
        chunks = c;
    }
    struct Block* b = &chunks->blocks[chunks->used++];
    b->host = (uintptr_t)qemu_plugin_insn_haddr(qemu_plugin_tb_get_insn(tb, 0));
    b->insns = n;
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &b->runs, 1);
}

/* Writes the profile: each block's host address resolved to a file and an
 * offset through the emulator's own memory map. */
static void writeProfile(void) {
    FILE* maps = fopen("/proc/self/maps", "r");
    FILE* out = fopen(profilePath, "w");
    if (maps == NULL || out == NULL) {
        if (maps != NULL) fclose(maps);
        if (out != NULL) fclose(out);
        return;
    }
    char line[8192];
    while (fgets(line, sizeof line, maps) != NULL) {
        unsigned long start, end, offset;
        char perms[8];
        int pathAt = 0;
        if (sscanf(line, "%lx-%lx %7s %lx %*s %*s %n", &start, &end, perms, &offset, &pathAt) < 4 ||
            pathAt == 0 || line[pathAt] != '/')
            continue;
        line[strcspn(line, "\n")] = '\0';
        for (struct Chunk* c = chunks; c != NULL; c = c->next) {
            for (size_t i = 0; i < c->used; ++i) {
                const struct Block* b = &c->blocks[i];
                if (b->runs != 0 && b->host >= start && b->host < end) {
                    fprintf(out, "%s %lx %" PRIu64 "\n", line + pathAt, (unsigned long)(b->host - start + offset),
                            b->insns * b->runs);
                }
            }
        }
    }
    fclose(maps);
    fclose(out);
}

static void onExit(qemu_plugin_id_t id, void* userdata) {
    (void)id;
    (void)userdata;
    if (profilePath[0] != '\0') writeProfile();
    char line[64];
    snprintf(line, sizeof line, "%" PRIu64 "\n", executed);
    FILE* f = outPath[0] != '\0' ? fopen(outPath, "w") : NULL;
    if (f != NULL) {
        fputs(line, f);
        fclose(f);
    } else {
        qemu_plugin_outs(line);
    }
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info,
                                                               int argc, char** argv) {
    (void)info;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "out=", 4) == 0 && strlen(argv[i] + 4) < sizeof outPath) {
            strcpy(outPath, argv[i] + 4);
        } else if (strncmp(argv[i], "profile=", 8) == 0 && strlen(argv[i] + 8) < sizeof profilePath) {
            strcpy(profilePath, argv[i] + 8);
        } else {
            return -1;
        }
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, onTranslate);
    qemu_plugin_register_atexit_cb(id, onExit, NULL);
    return 0;
}
