// Stands in for the page until app/web exists.
const app = document.getElementById('app');
app.textContent = 'Tarnwick Client: the page is not built yet.';
