# Sourced by the tests that drive a whole program: when it hangs, the stacks
# of all its threads go into the test's output before it is ended, so a hang
# on another machine (CI's) says where it hung.
#   dump_stacks PID
dump_stacks() {
  kill -0 "$1" 2>/dev/null || return 0
  if command -v gdb >/dev/null 2>&1; then
    echo "--- the threads of process $1, where it hangs"
    timeout 60 gdb -p "$1" -batch -nx -ex "set pagination off" -ex "thread apply all bt 30" 2>&1 \
      | grep -E '^(Thread|#)' | head -400
  else
    echo "--- no gdb: the threads of process $1 are not shown"
  fi
}
