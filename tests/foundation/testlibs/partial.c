/* The same library without its third routine. */
int ly_testlib_first(int a) { return a + 10; }
int ly_testlib_second(int a) { return a * 20; }
