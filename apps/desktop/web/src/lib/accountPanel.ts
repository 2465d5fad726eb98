// The page event that asks the account panel to show one of its parts.
export const OPEN_ACCOUNT_EVENT = 'quillmere:open-account';

export type AccountPanelPart = 'credits' | 'data' | 'limit';

export function openAccountPanel(part: AccountPanelPart): void {
  window.dispatchEvent(new CustomEvent<AccountPanelPart>(OPEN_ACCOUNT_EVENT, { detail: part }));
}
