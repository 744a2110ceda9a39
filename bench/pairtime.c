/* Times commands against a baseline in interleaved pairs, for the small-file
 * benchmark.
 *   pairtime [-n PAIRS] [-w WARMUP] [-p PREPARE] [-t] [-j FILE] GROUP [-- GROUP...]
 *   GROUP: [=LABEL] [+FILE...] STDOUT COMMAND [ARG...]
 * The first group is the baseline; each other group is paired with it: a run
 * of the baseline, then one of the group, PAIRS times over (the groups in
 * turn within each round). Before every run the +FILEs and STDOUT that an
 * earlier run made are removed (only those: a regular file each run made,
 * still the same file; a name that is there before the first run is
 * refused, whatever it is, and never removed), the file systems are synced
 * and the shell command PREPARE is run (untimed); the run itself has STDOUT opened as the shell's "> STDOUT"
 * would, in the child, and standard input on the null device. Each run is
 * timed from posix_spawn to its wait, on CLOCK_MONOTONIC; the CPU time is
 * the child's user + system time. Without -t the child starts a session of
 * its own: no controlling terminal. A group is reported under its LABEL,
 * else its COMMAND. -j writes every run's times to FILE. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

/* A file a run makes: removed before the next run while it is still that file. */
struct made {
    const char* name;
    dev_t dev;
    ino_t ino;
    int has;
};

struct group {
    const char* label;
    char** rm;
    int nrm;
    const char* out;
    char** argv;
    double *wall, *cpu; /* per pair */
    struct made* made; /* the +FILEs, then STDOUT */
};

static void refuse_existing(const char* name)
{
    struct stat st;
    if (lstat(name, &st) == 0 || errno != ENOENT) {
        fprintf(stderr, "pairtime: %s is there already: not removing what a run did not make\n", name);
        exit(2);
    }
}

static void remove_made(struct made* m)
{
    struct stat st;
    if (m->has && lstat(m->name, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == m->dev &&
        st.st_ino == m->ino)
        unlink(m->name);
    m->has = 0;
}

static void note_made(struct made* m)
{
    struct stat st;
    if (lstat(m->name, &st) == 0 && S_ISREG(st.st_mode)) {
        m->dev = st.st_dev;
        m->ino = st.st_ino;
        m->has = 1;
    }
}

static int keep_tty;
static const char* prepare;

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

static void run(const struct group* g, double* wall, double* cpu)
{
    for (int i = 0; i <= g->nrm; ++i)
        remove_made(&g->made[i]);
    sync();
    if (prepare && system(prepare) != 0) {
        fprintf(stderr, "pairtime: %s failed\n", prepare);
        exit(2);
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, g->out, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    if (!keep_tty)
        posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSID);
    pid_t pid;
    double t0 = now();
    int e = posix_spawnp(&pid, g->argv[0], &fa, &at, g->argv, environ);
    if (e != 0) {
        fprintf(stderr, "pairtime: %s: %s\n", g->argv[0], strerror(e));
        exit(2);
    }
    int status;
    struct rusage ru;
    while (wait4(pid, &status, 0, &ru) < 0)
        if (errno != EINTR) {
            perror("pairtime: wait4");
            exit(2);
        }
    double t1 = now();
    for (int i = 0; i <= g->nrm; ++i)
        note_made(&g->made[i]);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "pairtime: %s exited with status %#x\n", g->argv[0], status);
        exit(2);
    }
    *wall = t1 - t0;
    *cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec +
           ru.ru_stime.tv_usec * 1e-6;
}

static int cmp(const void* a, const void* b)
{
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

/* The q-quantile of n values (sorted in a copy), q = 0.5 the median. */
static double quantile(const double* v, int n, double q)
{
    double* s = malloc(n * sizeof *s);
    memcpy(s, v, n * sizeof *s);
    qsort(s, n, sizeof *s, cmp);
    double pos = q * (n - 1);
    int i = (int)pos;
    double r = i + 1 < n ? s[i] + (pos - i) * (s[i + 1] - s[i]) : s[i];
    free(s);
    return r;
}

int main(int argc, char** argv)
{
    int pairs = 60, warm = 5, opt;
    const char* json = NULL;
    while ((opt = getopt(argc, argv, "+n:w:p:tj:")) != -1) {
        if (opt == 'n')
            pairs = atoi(optarg);
        else if (opt == 'w')
            warm = atoi(optarg);
        else if (opt == 'p')
            prepare = optarg;
        else if (opt == 't')
            keep_tty = 1;
        else if (opt == 'j')
            json = optarg;
        else
            return 2;
    }
    struct group g[64];
    int ng = 0;
    for (int i = optind; i < argc && ng < 64;) {
        struct group* p = &g[ng++];
        p->label = NULL;
        if (argv[i][0] == '=')
            p->label = argv[i++] + 1;
        p->rm = &argv[i];
        p->nrm = 0;
        while (i < argc && argv[i][0] == '+') {
            argv[i]++;
            p->nrm++;
            i++;
        }
        if (argc - i < 2) {
            fprintf(stderr, "usage: pairtime [-n PAIRS] [-w WARMUP] [-p PREPARE] [-t] [-j FILE] "
                            "[=LABEL] [+FILE...] STDOUT CMD [ARG...] [-- ...]\n");
            return 2;
        }
        p->out = argv[i++];
        p->made = calloc(p->nrm + 1, sizeof *p->made);
        for (int k = 0; k < p->nrm; ++k)
            p->made[k].name = p->rm[k];
        p->made[p->nrm].name = p->out;
        for (int k = 0; k <= p->nrm; ++k)
            refuse_existing(p->made[k].name);
        p->argv = &argv[i];
        if (!p->label)
            p->label = argv[i];
        while (i < argc && strcmp(argv[i], "--") != 0)
            i++;
        if (i < argc)
            argv[i++] = NULL; /* ends this group's argv */
    }
    if (ng < 2 || pairs < 1) {
        fprintf(stderr, "pairtime: a baseline and at least one command\n");
        return 2;
    }
    /* The baseline's run of pair k with group j at [(j - 1) * pairs + k]. */
    for (int j = 0; j < ng; ++j) {
        size_t n = (size_t)pairs * (j == 0 ? ng - 1 : 1);
        g[j].wall = malloc(n * sizeof(double));
        g[j].cpu = malloc(n * sizeof(double));
    }
    double w, c;
    for (int k = 0; k < warm; ++k)
        for (int j = 1; j < ng; ++j) {
            run(&g[0], &w, &c);
            run(&g[j], &w, &c);
        }
    for (int k = 0; k < pairs; ++k)
        for (int j = 1; j < ng; ++j) {
            run(&g[0], &g[0].wall[(j - 1) * pairs + k], &g[0].cpu[(j - 1) * pairs + k]);
            run(&g[j], &g[j].wall[k], &g[j].cpu[k]);
        }

    double* ratio = malloc(pairs * sizeof *ratio);
    double* cratio = malloc(pairs * sizeof *cratio);
    printf("%5s %10s %10s %7s %13s %7s  %s\n", "pairs", "median_us", "base_us", "ratio",
           "ratio_q1..q3", "cpu_rat", "command");
    for (int j = 1; j < ng; ++j) {
        const double* bw = &g[0].wall[(j - 1) * pairs];
        const double* bc = &g[0].cpu[(j - 1) * pairs];
        for (int k = 0; k < pairs; ++k) {
            ratio[k] = g[j].wall[k] / bw[k];
            /* CPU times come in clock ticks or microseconds: guard zero. */
            cratio[k] = bc[k] > 0 ? g[j].cpu[k] / bc[k] : 0;
        }
        printf("%5d %10.1f %10.1f %7.3f %6.3f..%-6.3f %7.2f  %s\n", pairs,
               quantile(g[j].wall, pairs, 0.5) * 1e6, quantile(bw, pairs, 0.5) * 1e6,
               quantile(ratio, pairs, 0.5), quantile(ratio, pairs, 0.25),
               quantile(ratio, pairs, 0.75), quantile(cratio, pairs, 0.5), g[j].label);
    }
    if (json) {
        FILE* f = fopen(json, "w");
        if (!f) {
            perror(json);
            return 2;
        }
        fprintf(f, "{\"pairs\": %d, \"commands\": [", pairs);
        for (int j = 1; j < ng; ++j) {
            fprintf(f, "%s{\"command\": \"%s\", \"wall\": [", j > 1 ? ", " : "", g[j].label);
            for (int k = 0; k < pairs; ++k)
                fprintf(f, "%s%.9f", k ? ", " : "", g[j].wall[k]);
            fprintf(f, "], \"base_wall\": [");
            for (int k = 0; k < pairs; ++k)
                fprintf(f, "%s%.9f", k ? ", " : "", g[0].wall[(j - 1) * pairs + k]);
            fprintf(f, "]}");
        }
        fprintf(f, "]}\n");
        fclose(f);
    }
    /* What the last runs made, so that the next pairtime finds no name taken. */
    for (int j = 0; j < ng; ++j)
        for (int k = 0; k <= g[j].nrm; ++k)
            remove_made(&g[j].made[k]);
    return 0;
}
