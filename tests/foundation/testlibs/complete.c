/* A library with every routine the test binding maps. */
int ly_testlib_first(int a) { return a + 1; }
int ly_testlib_second(int a) { return a * 2; }
int ly_testlib_third(int a) { return a - 3; }
