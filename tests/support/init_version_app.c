/* The smallest program of the seven functions: loads the models named by
 * argv[1], releases them and prints the library's version. The install tests
 * build it against an installed tree to show that its libraries are found. */
#include <ombrelt.h>
#include <stdio.h>
int main(int argc, char **argv) {
  if (argc < 2 || ombrelt_init(argv[1]) != 0) {
    fprintf(stderr, "init: %s\n", ombrelt_last_error());
    return 1;
  }
  ombrelt_cleanup();
  printf("%s\n", ombrelt_version());
  return 0;
}
