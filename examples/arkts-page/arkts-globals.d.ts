// The two globals of the ArkTS runtime that the example page uses besides the
// ECMAScript library.

interface Console {
  info(...data: unknown[]): void;
  error(...data: unknown[]): void;
}

declare const console: Console;

declare function setTimeout(handler: () => void, delay?: number): number;

