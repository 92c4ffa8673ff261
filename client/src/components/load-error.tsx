// The message of a failed load: what happened in words for people and, unless the service
// refused (then trying again changes nothing), "Please try again." with a button that does.

import { errorText, isApiError } from '../lib/api';
import { Icon } from './icon';

export function LoadError({ error, onRetry }: { error: unknown; onRetry: () => void }) {
  return (
    <div class="load-error" role="alert">
      <p>{errorText(error)}</p>
      {!isApiError(error) && (
        <p>
          Please try again.{' '}
          <button type="button" class="button" onClick={onRetry}>
            <Icon name="refresh" /> Refresh
          </button>
        </p>
      )}
    </div>
  );
}
