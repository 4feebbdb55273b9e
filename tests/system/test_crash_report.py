"""A fault signal sent to the running simulator ends in the fault report and the crash report,
and the program halts as after a failed check."""

import os
import re
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from simulator import Simulator, free_port  # noqa: E402

SIM = os.environ.get("KIVO_SIM", "build/kivo-sim")
CRASH_EXIT_STATUS = 99

# The report's parts in order: the fault block with the host's facts, then the crash report.
REPORT = re.compile(
    r"Mem fault:\r\n"
    r" - host: SIGSEGV sent by process (\d+), pc 0x[0-9a-f]+, sp 0x[0-9a-f]+\r\n"
    r"\r\n\r\n\[CRASH\]\[[^\]]+\] MemManage\r\n"
    r"(\tr\d+ : [0-9a-f]+\r\n){12}"
    r"\tlr : [0-9a-f]+\r\n"
    r".*"
    r"System halted\. Connect debugger for more info\r\n",
    re.S,
)


class CrashReportTest(unittest.TestCase):
    def start(self, env=None):
        sim = Simulator(SIM, args=["--no-coproc", "--usb-shell-port", str(free_port()),
                                   "--usb-http-port", str(free_port())], env=env)
        self.addCleanup(sim.cleanup)
        sim.start()
        sim.wait_for(r"Startup complete")
        return sim

    def test_sigsegv_prints_the_fault_report_and_halts_with_the_crash_status(self):
        sim = self.start()
        os.kill(sim.proc.pid, signal.SIGSEGV)
        sim.wait_for(r"System halted")
        sim.proc.wait(timeout=10)
        self.assertEqual(sim.stop(), CRASH_EXIT_STATUS)  # collects the rest of the output
        match = REPORT.search(sim.plain_output())
        self.assertIsNotNone(match, sim.plain_output()[-3000:])
        self.assertEqual(int(match.group(1)), os.getpid())

    def test_halted_program_waits_for_a_debugger_when_asked(self):
        sim = self.start(env={"QUON_WAIT_DEBUGGER": "1"})
        os.kill(sim.proc.pid, signal.SIGSEGV)
        sim.wait_for(r"Halted: attach a debugger to pid %d" % sim.proc.pid)
        self.assertRegex(sim.plain_output(), r"\[CRASH\]\[[^\]]+\] MemManage")
        time.sleep(0.5)
        self.assertIsNone(sim.proc.poll(), "the halted program keeps waiting")


if __name__ == "__main__":
    unittest.main(verbosity=2)
