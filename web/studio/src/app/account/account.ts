// The account status as the gate reads it, shared with the controls that show it (the account button
// in the library's header and the editor's title bar) and those that open its dialog (the
// assistant's credits line), and the phone number as the studio masks it.
import { createContext, useContext } from 'react';

/** `configured` false: the studio has no account service at all (it is left out otherwise). */
export type AccountStatus = { required?: boolean; logged_in?: boolean; phone?: string | null; configured?: boolean };

export type AccountState = {
  status: AccountStatus;
  /** Reads the status again, after the person signed out or in. */
  reload: () => void;
  /** Opens the account dialog (its credits) from the account button wherever it shows. */
  openDialog?: () => void;
  /** Counts the openings asked for, so that the account button shown opens its dialog. */
  dialogAsks?: number;
};

export const AccountContext = createContext<AccountState | null>(null);

/** The gate's account state; null outside a gate (a page with no account controls). */
export function useAccount(): AccountState | null {
  return useContext(AccountContext);
}

/** "138****5678": the first three and last four characters kept, the rest starred; a number shorter
 *  than seven characters is starred whole. */
export function maskPhone(phone: string): string {
  const chars = Array.from(phone);
  if (chars.length < 7) return '*'.repeat(chars.length);
  return chars.slice(0, 3).join('') + '*'.repeat(chars.length - 7) + chars.slice(-4).join('');
}
