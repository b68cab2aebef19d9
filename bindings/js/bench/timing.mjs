// The benchmarks' clock: microseconds per call of fn, the median of 15 rounds of calls lasting
// about 20 ms each (the number of calls per round found first, which also warms up).
export function microsecondsPerCall(fn) {
    let calls = 1;
    for (;;) {
        const start = performance.now();
        for (let i = 0; i < calls; ++i) fn();
        if (performance.now() - start > 20) break;
        calls *= 2;
    }
    const rounds = [];
    for (let r = 0; r < 15; ++r) {
        const start = performance.now();
        for (let i = 0; i < calls; ++i) fn();
        rounds.push(((performance.now() - start) * 1000) / calls);
    }
    return rounds.sort((a, b) => a - b)[Math.floor(rounds.length / 2)];
}
