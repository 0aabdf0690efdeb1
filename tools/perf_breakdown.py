#!/usr/bin/env python3
"""Where an engine's CPU goes, from a perf recording with call graphs.

Reads the text of `perf script --no-inline -F pid,tid,time,ip,sym` (what
scripts/profile_bench.sh writes) and prints, for one process over a span of
the recording:

  - the samples by the shared path they fall on (the reports to the host, the
    host's frames in, the socket writes and reads, market data, the strategies'
    own code, the beat, the logs), each with the part of it spent in malloc and
    free; a sample counts for the first path of the list its stack touches;
  - the functions with the largest inclusive share (--top);
  - with --under FUNC, what FUNC calls, as a tree of inclusive shares.

  tools/perf_breakdown.py perf.script --pid 1234 --last 30
  tools/perf_breakdown.py perf.script --pid 1234 --from 164 --to 196 --under Beat::fire
"""
import argparse
import collections
import re
import sys

# The paths a sample may fall on, in the order they are tried.
PATHS = [
    ("log writer thread", r"writer_loop|gzip|Rotat"),
    ("reports and frames to the host (build, encrypt, queue)",
     r"ConnectServer::(queue_send_log_impl|send_report|connect_send_log_impl|encrypted_frame|send_request_impl|send_log)"
     r"|Client::(queue_message|send_response_message|get_encrypt_message)"
     r"|StrategyBase::(queue_send_log|connect_send_log|add_identity)"),
    ("host frames in (replies, commands)",
     r"Client::(handle_reply|handle_frame|handler_data|get_decrypt_message|handle_command|submit_command)"),
    ("socket writes (Beast, kernel)", r"write_front|write_op|::written|write_some_op|sendmsg|async_write|send_op"),
    ("market data in (decode, caches, fan-out)",
     r"DataSocket|ws_handler_|FrameDecoder|market_socket|market_parse|SocketBase::_handler|socket_dao::"),
    ("strategy code (passes, quiet turns)",
     r"dao_v2::strategy|^strategy::|_Function_handler|dao_v2::common|dao_v2::exchange|dao::exchange"),
    ("socket reads and the loop's wait (Beast, kernel)", r"recvmsg|epoll|read_op|read_some|recv_op"),
    ("beat and periodic machinery", r"Beat::|lib::periodic|timer_queue"),
    ("log lines on the loop", r"log_util"),
]
ALLOCATOR = re.compile(r"(_int_malloc|malloc|cfree|_int_free|operator new|operator delete|unlink_chunk|malloc_consolidate)")
PLUMBING = re.compile(r"^(boost::asio::detail|boost::asio::execution|boost::asio::io_context|std::thread|clone3|start_thread"
                      r"|\[unknown\]|conf::loop_config|entry_SYSCALL|do_syscall)")
HEAD = re.compile(r"\s*(\d+)/(\d+)\s+([\d.]+):")


def plain_name(symbol):
    """The symbol without template arguments and parameters."""
    out = []
    depth = 0
    for ch in symbol.replace("(anonymous namespace)", "anon"):
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif depth == 0:
            out.append(ch)
    return "".join(out).split("(")[0].strip()


def read_samples(path):
    """(pid, tid, time, frames leaf first) for every sample of the text."""
    head = None
    frames = []
    with open(path, errors="replace") as text:
        for line in text:
            if not line.strip():
                if head:
                    yield head + (frames,)
                head, frames = None, []
                continue
            match = HEAD.match(line)
            if match and not line.startswith("\t"):
                head = (int(match.group(1)), int(match.group(2)), float(match.group(3)))
                frames = []
                continue
            parts = line.strip().split(" ", 1)
            frames.append(plain_name(parts[1] if len(parts) > 1 else parts[0]))
    if head:
        yield head + (frames,)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("script")
    parser.add_argument("--pid", type=int, help="the process (default: the one with the most samples)")
    parser.add_argument("--last", type=float, help="the last S seconds of the process's samples, its final second left out")
    parser.add_argument("--from", dest="start", type=float, help="span start, seconds after the first sample")
    parser.add_argument("--to", dest="end", type=float, help="span end, seconds after the first sample")
    parser.add_argument("--top", type=int, default=40, help="functions listed by inclusive share")
    parser.add_argument("--under", help="a function whose callees to list")
    parser.add_argument("--depth", type=int, default=3, help="levels of the callee tree")
    parser.add_argument("--frequency", type=float, default=997, help="the recording's sampling frequency")
    args = parser.parse_args()

    samples = list(read_samples(args.script))
    if not samples:
        sys.exit("no samples in " + args.script)
    first = samples[0][2]
    pid = args.pid or collections.Counter(s[0] for s in samples).most_common(1)[0][0]
    own = [s for s in samples if s[0] == pid]
    if not own:
        sys.exit("no samples of process %d" % pid)
    if args.last:
        end = own[-1][2] - 1
        start = end - args.last
    else:
        start = first + (args.start or 0)
        end = first + args.end if args.end is not None else own[-1][2] + 1
    span = [s for s in own if start <= s[2] < end]
    count = len(span)
    if count == 0:
        sys.exit("no samples of process %d in the span" % pid)
    seconds = end - start
    threads = collections.Counter(s[1] for s in span).most_common(4)
    print("process %d: %d samples over %.1f s (%.1f %% of a core); by thread %s"
          % (pid, count, seconds, 100 * count / seconds / args.frequency, dict(threads)))

    compiled = [(name, re.compile(rule)) for name, rule in PATHS]
    by_path = collections.Counter()
    allocating = collections.Counter()
    inclusive = collections.Counter()
    for *_, frames in span:
        path = "other"
        for name, rule in compiled:
            if any(rule.search(f) for f in frames):
                path = name
                break
        by_path[path] += 1
        if frames and ALLOCATOR.match(frames[0]):
            allocating[path] += 1
        for name in set(frames):
            inclusive[name] += 1
    print("\nby path:")
    for name, _ in PATHS + [("other", "")]:
        if by_path[name]:
            print("  %5.1f %%  %s  (malloc and free %.1f %%)"
                  % (100 * by_path[name] / count, name, 100 * allocating[name] / count))
    print("  malloc and free, all paths: %.1f %%" % (100 * sum(allocating.values()) / count))

    print("\nlargest inclusive shares:")
    listed = 0
    for name, hits in inclusive.most_common():
        if PLUMBING.match(name):
            continue
        print("  %5.1f %%  %s" % (100 * hits / count, name[:140]))
        listed += 1
        if listed >= args.top:
            break

    if args.under:
        tree = collections.Counter()
        total = 0
        for *_, frames in span:
            at = [i for i, f in enumerate(frames) if args.under in f]
            if not at:
                continue
            total += 1
            outer = max(at)
            chain = tuple(frames[j] for j in range(outer - 1, max(outer - 1 - args.depth, -1), -1)) or ("(itself)",)
            for level in range(1, len(chain) + 1):
                tree[chain[:level]] += 1
        print("\n%s: %.1f %% inclusive; what it calls:" % (args.under, 100 * total / count))

        def show(prefix, indent):
            children = [(k, v) for k, v in tree.items() if len(k) == len(prefix) + 1 and k[:len(prefix)] == prefix]
            for key, hits in sorted(children, key=lambda kv: -kv[1]):
                if hits / count < 0.005:
                    continue
                print("  %5.1f %%  %s%s" % (100 * hits / count, "  " * indent, key[-1][:120]))
                show(key, indent + 1)

        show((), 0)


if __name__ == "__main__":
    main()
