namespace zq {}
