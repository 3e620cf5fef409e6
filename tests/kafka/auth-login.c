/* Whether librdkafka signs in to a listener and reads the cluster's metadata there, and how long
 * the answer took: the client side of tests/kafka/auth-check, built against the librdkafka the
 * program links (tools/librdkafka).
 *
 *   auth-login BOOTSTRAP LIMIT-SECONDS < settings
 *
 * The settings are librdkafka's, one "name=value" a line on standard input (so that no secret
 * shows in the process list). Prints one line and exits:
 *   accepted MS              the metadata came (exit 0)
 *   refused MS TEXT          the first authentication error, or rd_kafka_new's error (exit 1)
 *   timeout MS [TEXT]        neither within the limit; TEXT is the last error seen, if any (exit 2)
 * librdkafka retries a refused login for ever, so the first authentication error ends the wait. */
#include <librdkafka/rdkafka.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static char last_error[1024];
static int refused;

static long elapsed_ms(const struct timespec *start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start->tv_sec) * 1000 + (now.tv_nsec - start->tv_nsec) / 1000000;
}

static void on_error(rd_kafka_t *rk, int err, const char *reason, void *opaque) {
  (void)rk;
  (void)opaque;
  /* The authentication error is the answer; what follows it ("all brokers are down") is not. */
  if (refused) return;
  snprintf(last_error, sizeof last_error, "%s: %s", rd_kafka_err2name(err), reason);
  if (err == RD_KAFKA_RESP_ERR__AUTHENTICATION) refused = 1;
}

/* One line of the answer: newlines in librdkafka's texts would split it. */
static void print_line(const char *verdict, long ms, const char *text) {
  printf("%s %ld", verdict, ms);
  if (text[0]) {
    putchar(' ');
    for (const char *c = text; *c; c++) putchar(*c == '\n' || *c == '\r' ? ' ' : *c);
  }
  putchar('\n');
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: auth-login BOOTSTRAP LIMIT-SECONDS < settings\n");
    return 64;
  }
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  char errstr[512];
  rd_kafka_conf_t *conf = rd_kafka_conf_new();
  if (rd_kafka_conf_set(conf, "bootstrap.servers", argv[1], errstr, sizeof errstr) !=
      RD_KAFKA_CONF_OK) {
    fprintf(stderr, "auth-login: %s\n", errstr);
    return 64;
  }
  char line[4096];
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\n")] = '\0';
    char *eq = strchr(line, '=');
    if (!line[0]) continue;
    if (!eq) {
      fprintf(stderr, "auth-login: a setting without \"=\"\n");
      return 64;
    }
    *eq = '\0';
    if (rd_kafka_conf_set(conf, line, eq + 1, errstr, sizeof errstr) != RD_KAFKA_CONF_OK) {
      fprintf(stderr, "auth-login: %s\n", errstr);
      return 64;
    }
  }
  rd_kafka_conf_set_error_cb(conf, on_error);
  rd_kafka_t *rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr);
  if (!rk) {
    print_line("refused", elapsed_ms(&start), errstr);
    return 1;
  }
  long limit_ms = atol(argv[2]) * 1000;
  int status = 2;
  while (elapsed_ms(&start) < limit_ms) {
    const struct rd_kafka_metadata *metadata = NULL;
    if (rd_kafka_metadata(rk, 0, NULL, &metadata, 200) == RD_KAFKA_RESP_ERR_NO_ERROR) {
      rd_kafka_metadata_destroy(metadata);
      status = 0;
      break;
    }
    rd_kafka_poll(rk, 0);
    if (refused) {
      status = 1;
      break;
    }
  }
  long ms = elapsed_ms(&start);
  print_line(status == 0 ? "accepted" : status == 1 ? "refused" : "timeout", ms,
             status == 0 ? "" : last_error);
  fflush(stdout);
  rd_kafka_destroy(rk);
  return status;
}
