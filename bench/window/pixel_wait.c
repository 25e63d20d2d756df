/* Waits until a screen pixel has one of the given colours (or, with "!", none of them) and
 * prints the time in ms since the epoch and the colour. Reads one pixel with XGetImage every
 * 5 ms, which costs far less than a screenshot per poll.
 * Usage: pixel_wait X Y [!]RRGGBB[,RRGGBB...] TIMEOUT_MS */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

static long long now_ms(void) {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  return (long long)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s X Y [!]RRGGBB[,RRGGBB...] TIMEOUT_MS\n", argv[0]);
    return 2;
  }
  int x = atoi(argv[1]), y = atoi(argv[2]);
  int negate = argv[3][0] == '!';
  unsigned long want[16];
  int nwant = 0;
  for (char* p = argv[3] + negate; *p && nwant < 16; p += *p == ',') {
    want[nwant++] = strtoul(p, &p, 16);
  }
  long long deadline = now_ms() + atoll(argv[4]);
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  Window root = DefaultRootWindow(d);
  struct timespec pause = {0, 5 * 1000 * 1000};
  while (now_ms() < deadline) {
    XImage* img = XGetImage(d, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (img) {
      unsigned long px = XGetPixel(img, 0, 0) & 0xffffff;
      XDestroyImage(img);
      int hit = 0;
      for (int i = 0; i < nwant; ++i) hit |= px == want[i];
      if (hit != negate) {
        printf("%lld %06lx\n", now_ms(), px);
        return 0;
      }
    }
    nanosleep(&pause, NULL);
  }
  return 1;
}
