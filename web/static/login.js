// The login form: posts the name and password as JSON, then opens the plant page.

const form = document.getElementById('login');
const error = document.getElementById('error');
const submit = document.getElementById('submit');

form.addEventListener('submit', async (e) => {
    e.preventDefault();
    error.textContent = '';
    submit.disabled = true;
    try {
        const response = await fetch('/api/login', {
            method: 'POST',
            credentials: 'same-origin',
            headers: {'Content-Type': 'application/json'},
            body: JSON.stringify({
                user: document.getElementById('user').value,
                password: document.getElementById('password').value,
            }),
        });
        if (response.ok) {
            window.location.assign('/');
            return;
        }
        error.textContent = response.status === 429 ? 'Слишком много попыток: подождите минуту.'
            : response.status === 401 ? 'Неверное имя пользователя или пароль.'
                : `Вход не выполнен: ${response.status}`;
    } catch {
        error.textContent = 'Нет связи с веб-сервером.';
    } finally {
        submit.disabled = false;
    }
});
