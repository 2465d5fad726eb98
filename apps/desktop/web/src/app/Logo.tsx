// The brand mark, drawn inline so it needs no file of its own.
export function Logo({ size = 15, animated = false }: { size?: number; animated?: boolean }) {
  return (
    <svg className={animated ? 'qm-logo animated' : 'qm-logo'} width={size} height={size} viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <path d="M8 1.5 14.5 8 8 14.5 1.5 8Z" fill="none" stroke="var(--qm-accent-gold)" strokeWidth="1.6" strokeLinejoin="round" />
      <path d="M8 5.2 10.8 8 8 10.8 5.2 8Z" fill="var(--qm-accent-gold)" />
    </svg>
  );
}
