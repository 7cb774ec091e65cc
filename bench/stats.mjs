// Figures of a program beside its baseline from the same run: medians with the range, never
// the best sample, and the ratio of the medians.
export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const spread = (xs, unit, digits) =>
  `median ${median(xs).toFixed(digits)} ${unit} (min ${Math.min(...xs).toFixed(digits)}, max ${Math.max(...xs).toFixed(digits)})`;

// One line: what, the program's samples, the baseline's name and samples, the unit.
export function compare(what, program, baselineName, baseline, unit, digits = 1) {
  const ratio = median(program) / median(baseline);
  console.log(
    `${what}: program ${spread(program, unit, digits)}; ${baselineName} ${spread(baseline, unit, digits)}; ` +
      `ratio ${ratio.toFixed(2)} over ${program.length} alternating runs`,
  );
  return ratio;
}

// Alternates `rounds` runs of the program's and the baseline's sampler, one after the other.
export async function alternate(rounds, program, baseline) {
  const a = [];
  const b = [];
  for (let i = 0; i < rounds; i++) {
    a.push(await program(i));
    b.push(await baseline(i));
  }
  return [a, b];
}
