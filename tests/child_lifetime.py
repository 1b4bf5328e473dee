"""Every process a test starts ends with the process that started it.

A pytest worker the kernel ends (out of memory, SIGKILL) runs no clean-up:
the servers and child interpreters it started would live on with no
parent and hold their memory for the rest of the run. So every child that
subprocess starts from a worker's main thread is started through
`setpriv --pdeathsig KILL`, which the kernel signals when its parent ends,
however it ends. (The death signal follows the thread that forked; a
thread's children are left as they are, since the thread may end first.)"""
import os
import shutil
import subprocess
import threading

SETPRIV = shutil.which("setpriv")
_Popen = subprocess.Popen


def _with_death_signal(args, kwargs):
    if kwargs.get("executable") is not None:
        return args
    if kwargs.get("shell"):
        if isinstance(args, (str, bytes, os.PathLike)):
            kwargs["shell"] = False
            return [SETPRIV, "--pdeathsig", "KILL", "--", "/bin/sh", "-c", os.fsdecode(args)]
        return args
    if isinstance(args, (str, bytes, os.PathLike)):
        args = [args]
    return [SETPRIV, "--pdeathsig", "KILL", "--", *args]


class Popen(_Popen):
    def __init__(self, args, *rest, **kwargs):
        if SETPRIV and not rest and threading.current_thread() is threading.main_thread():
            args = _with_death_signal(args, kwargs)
        super().__init__(args, *rest, **kwargs)


def install():
    subprocess.Popen = Popen
