// The offer of a newer version: docked as a bar on the home page, floating as
// a card (foldable into a small button) over every other signed-in screen.
import { useEffect, useRef, useState } from 'react';
import { Download } from 'lucide-react';
import { updateClient } from '../../lib/clients';
import { errorText } from '../../lib/errors';
import { registerOverlay } from '../../lib/overlay';
import type { UpdateOffer as Offer, UpdateProgress } from '../../lib/types';

export const UPDATE_CHECK_MS = 21_600_000;

// The download's share in whole percent, when the total is known.
export function updatePercent(progress: UpdateProgress | null): number | null {
  if (!progress || progress.type !== 'progress' || !progress.total) return null;
  return Math.min(100, Math.round((progress.downloaded / progress.total) * 100));
}

function progressText(progress: UpdateProgress): string {
  if (progress.type === 'installing') return 'Installing. Quillmere restarts in a moment…';
  const percent = updatePercent(progress);
  return percent === null ? 'Downloading…' : `Downloading ${percent}%`;
}

// A failed download in words the merchant can act on; the back end's own
// sentences ("No update to install — check again.") stay as they are.
export function installFailureText(text: string): string {
  if (/^Download request failed/i.test(text) || /\bstatus:? \d{3}\b/.test(text))
    return "the download didn't work. Check your internet connection and try again.";
  return text;
}

export function UpdateOffer({ docked = false }: { docked?: boolean }) {
  const [offer, setOffer] = useState<NonNullable<Offer> | null>(null);
  const [folded, setFolded] = useState(false);
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const shown = useRef<string | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    const check = () =>
      updateClient.check().then(
        (answer) => {
          if (!mounted.current) return;
          if (answer && answer.version !== shown.current) setFolded(false);
          shown.current = answer?.version ?? null;
          setOffer(answer);
        },
        (failure: unknown) => console.warn('update check failed', failure),
      );
    void check();
    const timer = setInterval(() => void check(), UPDATE_CHECK_MS);
    return () => {
      mounted.current = false;
      clearInterval(timer);
    };
  }, []);

  // The floating card covers part of the page: the native preview makes way
  // while it shows. The folded button doesn't hold the preview away.
  registerOverlay(!docked && offer !== null && (!folded || installing || progress !== null));

  if (!offer) return null;

  const install = async () => {
    setError(null);
    setInstalling(true);
    try {
      await updateClient.install((message) => mounted.current && setProgress(message));
    } catch (failure) {
      if (mounted.current) setError(installFailureText(errorText(failure)));
    } finally {
      if (mounted.current) {
        setProgress(null);
        setInstalling(false);
      }
    }
  };
  const running = installing || progress !== null;
  const actionLabel = error ? 'Try again' : 'Update now';

  if (docked) {
    let text: string;
    if (progress) text = progressText(progress);
    else if (error) text = `The update didn't install: ${error}`;
    else text = 'Update now to get it. Quillmere restarts in a few seconds; your stores and chats stay as they are.';
    return (
      <div className="qm-update-bar" role="status">
        <Download size={16} aria-hidden="true" />
        <strong>Quillmere {offer.version} is ready.</strong>
        <span className="qm-muted">{text}</span>
        {!running && (
          <button type="button" className="qm-button primary" onClick={() => void install()}>
            {actionLabel}
          </button>
        )}
      </div>
    );
  }

  if (folded && !running) {
    return (
      <button type="button" className="qm-button qm-update-fold" onClick={() => setFolded(false)}>
        <Download size={14} aria-hidden="true" /> Update to {offer.version}
      </button>
    );
  }
  const percent = progress?.type === 'installing' ? 100 : (updatePercent(progress) ?? 5);
  return (
    <div className="qm-update-card" role="dialog" aria-label="Update Quillmere">
      <Download size={16} aria-hidden="true" />
      <p className="qm-body-md-medium">Quillmere {offer.version} is ready</p>
      <p className="qm-body-sm qm-muted">You have {offer.currentVersion}.</p>
      {offer.notes && <p className="qm-body-sm">{offer.notes}</p>}
      {running ? (
        <div className="qm-update-running">
          <div className="qm-progress">
            <span style={{ width: `${progress ? percent : 5}%` }} />
          </div>
          <span className="qm-body-sm">{progress ? progressText(progress) : 'Downloading…'}</span>
        </div>
      ) : (
        <>
          {error && (
            <p role="alert" className="qm-error qm-body-sm">
              The update didn't install: {error}
            </p>
          )}
          <p className="qm-body-sm qm-muted">
            Quillmere restarts to finish. Your stores and chats stay as they are; the preview starts again on its own.
          </p>
          <div className="qm-row">
            <button type="button" className="qm-button" onClick={() => setFolded(true)}>
              Later
            </button>
            <button type="button" className="qm-button primary" onClick={() => void install()}>
              {actionLabel}
            </button>
          </div>
        </>
      )}
    </div>
  );
}
