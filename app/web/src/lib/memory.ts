// The range of the game's memory sliders, in gigabytes, and how far along the
// track a value sits (the slider's --fill).
export const MEMORY_MIN_GB = 2;
export const MEMORY_MAX_GB = 16;

export function memoryFill(gb: number): string {
  return `${((gb - MEMORY_MIN_GB) / (MEMORY_MAX_GB - MEMORY_MIN_GB)) * 100}%`;
}
