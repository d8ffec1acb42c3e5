const units = ["Bytes", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"];

// A byte count as a short text: "0 Bytes" for zero, else the count in the largest unit (up to YB)
// that keeps it at least 1, rounded to `decimals` places (a tie rounds up) without trailing zeros,
// the unit written without a space ("1.5KB"). The rounding comes after the unit is chosen, so
// 1048575 gives "1024KB".
export function formatBytes(bytes: number, decimals = 2): string {
  if (bytes === 0) return "0 Bytes";
  const places = Math.max(0, Math.trunc(decimals));
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const scale = 10 ** places;
  // toFixed would round the double's binary value (1.005 -> "1.00"); the decimal text of the
  // number is what a tie is judged on.
  const rounded = Math.round(Number(`${value}e${places}`)) / scale;
  const text = Number.isFinite(rounded) ? rounded : Math.round(value * scale) / scale;
  return `${parseFloat(text.toFixed(places))}${units[unit]}`;
}
