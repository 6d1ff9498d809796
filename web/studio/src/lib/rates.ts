// The frame rates a project can be set to, in the order the film settings list them. The server
// keeps the same list (server/rate/rate.h, kRates); test/unit/rates.test.ts holds the two alike.
export const RATES: readonly number[] = [23.976, 24, 25, 29.97, 30, 48, 50, 59.94, 60, 120];
